#include <functional>
#include <random>

#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherTwofish.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::RandomBytes;
using testing::ToHex;

struct Case {
  const char* name;
  std::function<std::unique_ptr<TCryptCipher>()> make;
  // Key bytes that still count; the rest of a longer key is ignored.
  size_t meaningful;
  // The key that an empty key acts as.
  std::string emptyEquivalent;
};

const Case kCases[] = {
    {"Twofish", CreateCipher<TCipher_Twofish>, 32, std::string(16, '\0')},
    // The key repeats over the 18 subkeys: 72 bytes reach the schedule.
    {"Blowfish", CreateCipher<TCipher_Blowfish>, 72, std::string(4, '\0')},
    {"1DES", CreateCipher<TCipher_1DES>, 8, std::string(8, '\0')},
    {"2DES", CreateCipher<TCipher_2DES>, 16, std::string(16, '\0')},
    {"3DES", CreateCipher<TCipher_3DES>, 24, std::string(24, '\0')},
    {"2DDES", CreateCipher<TCipher_2DDES>, 16, std::string(16, '\0')},
    {"3DDES", CreateCipher<TCipher_3DDES>, 24, std::string(24, '\0')},
    {"3TDES", CreateCipher<TCipher_3TDES>, 24, std::string(24, '\0')},
};

std::string Encrypt(TCryptCipher& c, const void* key, int32_t size, const std::string& pt) {
  c.Init(key, size, nullptr, 0);
  std::string out(pt.size(), '\0');
  c.Encode(pt.data(), out.data(), static_cast<int32_t>(pt.size()));
  return out;
}

// No key length is refused: no key at all, and a key far longer than any
// cipher uses, each act as the key they are padded or cut to.
TEST(CipherKeyLengthTest, EmptyAndOverlongKeys) {
  std::mt19937 rng(71);
  for (const auto& c : kCases) {
    auto cipher = c.make();
    const std::string pt = RandomBytes(rng, 100);
    const std::string none = Encrypt(*cipher, nullptr, 0, pt);
    EXPECT_EQ(ToHex(none),
              ToHex(Encrypt(*cipher, c.emptyEquivalent.data(), static_cast<int32_t>(c.emptyEquivalent.size()), pt)))
        << c.name;
    cipher->Init(nullptr, 0, nullptr, 0);
    std::string back(pt.size(), '\0');
    cipher->Decode(none.data(), back.data(), static_cast<int32_t>(none.size()));
    EXPECT_EQ(back, pt) << c.name;

    const std::string longKey = RandomBytes(rng, 1000);
    EXPECT_EQ(ToHex(Encrypt(*cipher, longKey.data(), 1000, pt)),
              ToHex(Encrypt(*cipher, longKey.data(), static_cast<int32_t>(c.meaningful), pt)))
        << c.name;
    EXPECT_NE(Encrypt(*cipher, longKey.data(), static_cast<int32_t>(c.meaningful), pt),
              Encrypt(*cipher, longKey.data(), static_cast<int32_t>(c.meaningful - 1), pt))
        << c.name << ": the last meaningful byte must count";
  }
}

}  // namespace
}  // namespace qlv
