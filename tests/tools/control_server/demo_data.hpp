#pragma once

// What tests of the dev control server rely on: how they reach it and its built-in demo accounts.
namespace tarvo::testing {

#ifdef TARVO_DEV_BUILD
// The shared HTTP client can trust the throwaway certificate, so the tests speak HTTPS.
inline constexpr bool kDevServerTls = true;
#else
inline constexpr bool kDevServerTls = false;
#endif

inline constexpr char kMember[] = "demo"; // with membership
inline constexpr char kMemberPassword[] = "demo-member-pass";
inline constexpr char kFree[] = "newcomer"; // without
inline constexpr char kFreePassword[] = "newcomer-pass";

} // namespace tarvo::testing
