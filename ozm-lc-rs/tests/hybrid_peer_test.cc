// The X25519MLKEM768 exchange against an independent peer: the oracle's own
// X25519 and the pinned ML-KEM-768 package of the library's test oracle,
// put together in the key-share layout here, both ways round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "missing_tool.h"
#include "oracle_util.h"
#include "ozm_lc_rs/kem.h"
#include "ozm_lc_rs/lib.h"
#include "test_util.h"

namespace ozm_lc_rs::hybrid_peer_test {
namespace {

using test::hex;
using test::unhex;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t len) {
  Bytes out(len);
  // ASSERT cannot be used in a function that returns a value, so a failed fill is recorded and the
  // test goes on.
  EXPECT_TRUE(SystemRandom().fill(out).ok());
  return out;
}

Bytes join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class HybridPeer : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. A non-empty string is the reason why the oracle cannot
  // be used, and it is reported before any exchange starts.
  void SetUp() override {
    std::string why = ozm_lc_test::oracle_unavailable();
    if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  }
};

TEST_F(HybridPeer, OurClientAgreesWithTheOracleAsServer) {
  for (int round = 0; round < 3; ++round) {
    auto client = x25519mlkem768_client_start();
    ASSERT_TRUE(client);
    const Bytes& share = client->share;
    ASSERT_EQ(share.size(), X25519MLKEM768_CLIENT_SHARE_LEN);
    // The client share is the 1184-byte ML-KEM-768 encapsulation key followed by the 32-byte
    // X25519 key, 1216 bytes in all. The size check above keeps these iterators in range, and the
    // parts are copied because client is moved away further down.
    Bytes ek(share.begin(), share.begin() + 1184), client_x(share.begin() + 1184, share.end());

    Bytes server_priv = random_bytes(32);
    // One run takes a JSON array of operations, and the answers are read back in the same order:
    // entry 0 is the encapsulation, entry 1 the X25519 step, which gives both the server's public
    // key and the shared secret.
    auto answers = ozm_lc_test::run_oracle("[{\"op\":\"mlkem_encaps\",\"set\":768,\"ek\":\"" +
                                           hex(ek) + "\",\"m\":\"" + hex(random_bytes(32)) +
                                           "\"},{\"op\":\"x25519\",\"priv\":\"" + hex(server_priv) +
                                           "\",\"peer\":\"" + hex(client_x) + "\"}]");
    // The lines below index both answers, so their number has to be checked first.
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_EQ(answers[0].count("error"), 0u) << answers[0]["error"];
    ASSERT_EQ(answers[1].count("error"), 0u) << answers[1]["error"];

    // The server's share: the ML-KEM ciphertext, then its X25519 key.
    Bytes server_share = join(unhex(answers[0]["c"]), unhex(answers[1]["pub"]));
    ASSERT_EQ(server_share.size(), X25519MLKEM768_SERVER_SHARE_LEN);
    // The client state is moved in, so one start serves one finish.
    auto secret = x25519mlkem768_client_finish(std::move(client.value()), server_share);
    ASSERT_TRUE(secret);
    // The secret: the ML-KEM secret, then the X25519 one.
    EXPECT_EQ(hex(secret->span()), answers[0]["k"] + answers[1]["k"]);
  }
}

TEST_F(HybridPeer, TheOracleAsClientAgreesWithOurServer) {
  for (int round = 0; round < 3; ++round) {
    // Passed to both oracle runs: first without a peer to get the public key, then with the
    // server's key to get the shared secret.
    Bytes client_priv = random_bytes(32);
    auto keys = ozm_lc_test::run_oracle(
        "[{\"op\":\"mlkem_keygen\",\"set\":768,\"seed\":\"" + hex(random_bytes(64)) +
        "\"},{\"op\":\"x25519\",\"priv\":\"" + hex(client_priv) + "\"}]");
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(keys[0].count("error"), 0u) << keys[0]["error"];
    Bytes client_share = join(unhex(keys[0]["ek"]), unhex(keys[1]["pub"]));
    ASSERT_EQ(client_share.size(), X25519MLKEM768_CLIENT_SHARE_LEN);

    auto server = x25519mlkem768_server_respond(client_share);
    ASSERT_TRUE(server);
    const Bytes& share = server->share;
    ASSERT_EQ(share.size(), X25519MLKEM768_SERVER_SHARE_LEN);
    // The server share starts with the 1088-byte ML-KEM ciphertext, and the remaining 32 bytes are
    // the X25519 key, 1120 in all.
    Bytes ciphertext(share.begin(), share.begin() + 1088),
        server_x(share.begin() + 1088, share.end());

    auto finish = ozm_lc_test::run_oracle("[{\"op\":\"mlkem_decaps\",\"set\":768,\"c\":\"" +
                                          hex(ciphertext) + "\",\"dk\":\"" + keys[0]["dk"] +
                                          "\"},{\"op\":\"x25519\",\"priv\":\"" + hex(client_priv) +
                                          "\",\"peer\":\"" + hex(server_x) + "\"}]");
    ASSERT_EQ(finish.size(), 2u);
    ASSERT_EQ(finish[0].count("error"), 0u) << finish[0]["error"];
    // The oracle answers in hex, so joining the two strings equals the hex of the joined secrets,
    // ML-KEM first.
    EXPECT_EQ(hex(server->secret.span()), finish[0]["k"] + finish[1]["k"]);
  }
}

}  // namespace
}  // namespace ozm_lc_rs::hybrid_peer_test
