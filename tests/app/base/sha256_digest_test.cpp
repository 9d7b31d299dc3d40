/*
 * Checks Sha256Digest against known digests, fed whole and in pieces, and checks that a finished
 * object yields no second digest.
 */
#include "base/crypto/sha256_digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::crypto {
namespace {

TEST(Sha256DigestTest, KnownDigestsWhateverTheSplitOfTheInput) {
    struct Case {
        std::string input;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        Sha256Digest whole;
        whole.update(c.input);
        EXPECT_EQ(whole.finish(), c.digest);

        Sha256Digest pieces;
        // For the million-byte input this makes 128 full pieces and a last one of 4544, which
        // substr cuts at the end. The empty input gets no update call, so finish must also work on
        // an untouched object.
        for (std::size_t at = 0; at < c.input.size(); at += 7777) {
            pieces.update(std::string_view(c.input).substr(at, 7777));
        }
        EXPECT_EQ(pieces.finish(), c.digest);
    }
}

TEST(Sha256DigestTest, FinishEndsTheComputation) {
    Sha256Digest digest;
    digest.update("abc");
    ASSERT_TRUE(digest.finish().has_value());
    digest.update("more");
    // Not the digest of "abcmore": a finished object stays finished.
    EXPECT_EQ(digest.finish(), std::nullopt);
}

} // namespace
} // namespace tarvo::crypto
