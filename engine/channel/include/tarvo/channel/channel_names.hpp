#pragma once
// The names of the channels between the host, its plug-ins and the application.

namespace tarvo::channel {

inline constexpr char kTrayChannel[] = "nivra/tray";
inline constexpr char kNetworkServicesChannel[] = "tarvo/tun_monitor";
inline constexpr char kSecureStorageChannel[] = "tarvo/secure_storage";
inline constexpr char kUrlLauncherChannel[] = "tarvo/url_launcher";

}  // namespace tarvo::channel
