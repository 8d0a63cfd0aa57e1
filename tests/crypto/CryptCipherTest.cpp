// The chaining modes, lifecycle and errors of the cipher framework, with
// Rijndael as the block cipher and Crypto++ AES as the independent block
// function behind the mode model.
#include <cryptopp/aes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/crypto/CipherBlowfish.h"
#include "engine/crypto/CipherDES.h"
#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CipherSquare.h"
#include "engine/crypto/CryptCipher.h"
#include "support/CipherTestSupport.h"

namespace qlv {
namespace {

using testing::CryptAll;
using testing::FromHex;
using testing::kAllModes;
using testing::KeyCipher;
using testing::ModelEncode;
using testing::RandomBytes;

const char* ModeName(TCipherMode m) {
  static const char* names[] = {"CTSx", "CBCx", "CFB8", "CFBx", "OFB8", "OFBx", "CFS8", "CFSx", "ECBx"};
  return names[m];
}

std::string Key16() { return FromHex("000102030405060708090A0B0C0D0E0F"); }
std::string Iv16() { return FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F"); }

// Every mode against the unit-by-unit model over Crypto++ AES, for message
// lengths around the block boundaries and past the decode chunk size, then
// back again, out of place and in place.
TEST(CryptCipherModes, EveryModeMatchesModelAndRoundTrips) {
  std::mt19937 rng(41);
  const std::string key = Key16();
  const std::string iv = Iv16();
  const auto E = testing::OracleBlock<CryptoPP::AES>(key);
  for (testing::RijndaelCode code : testing::kRijndaelCodes) {
    if (!testing::RijndaelCodeAvailable(code)) continue;
    testing::RijndaelPath path(code);
    for (TCipherMode mode : kAllModes) {
      for (size_t n : {0, 1, 5, 15, 16, 17, 31, 32, 33, 48, 100, 383, 384, 385, 400, 4096, 4100}) {
        if (mode == cmECBx && n % 16 != 0) continue;
        SCOPED_TRACE(std::string(ModeName(mode)) + " n=" + std::to_string(n) + " " + testing::RijndaelCodeName(code));
        const std::string pt = RandomBytes(rng, n);
        TCipher_Rijndael enc;
        KeyCipher(enc, mode, key, iv);
        const std::string ct = CryptAll(enc, true, pt);
        EXPECT_EQ(ct, ModelEncode(mode, E, iv, pt));

        TCipher_Rijndael dec;
        KeyCipher(dec, mode, key, iv);
        EXPECT_EQ(CryptAll(dec, false, ct), pt);

        std::string inPlace = ct;
        TCipher_Rijndael dec2;
        KeyCipher(dec2, mode, key, iv);
        dec2.Decode(inPlace.data(), inPlace.data(), static_cast<int32_t>(n));
        EXPECT_EQ(inPlace, pt);

        inPlace = pt;
        TCipher_Rijndael enc2;
        KeyCipher(enc2, mode, key, iv);
        enc2.Encode(inPlace.data(), inPlace.data(), static_cast<int32_t>(n));
        EXPECT_EQ(inPlace, ct);
      }
    }
  }
}

// A message cut into pieces gives the bytes of one call, in both
// directions, for every mode that carries state across calls.
TEST(CryptCipherModes, ContinuationAcrossCalls) {
  std::mt19937 rng(7);
  const std::string key = Key16();
  const std::string iv = Iv16();
  const std::string pt = RandomBytes(rng, 300);
  for (TCipherMode mode : {cmCFB8, cmOFB8, cmCFS8, cmCFBx, cmOFBx, cmCFSx}) {
    SCOPED_TRACE(ModeName(mode));
    TCipher_Rijndael whole;
    KeyCipher(whole, mode, key, iv);
    const std::string ct = CryptAll(whole, true, pt);

    // The 10 + 22 case, then random cuts including pieces of 0 bytes and
    // pieces that end exactly on a block boundary.
    std::vector<std::vector<size_t>> cuts = {{10, 22}, {16, 16}, {0, 32}, {3, 13, 16}};
    for (int r = 0; r < 20; ++r) {
      std::vector<size_t> pieces;
      size_t left = pt.size();
      while (left > 0) {
        const size_t p = std::min<size_t>(left, rng() % 40);
        pieces.push_back(p);
        left -= p;
      }
      cuts.push_back(pieces);
    }
    for (const auto& pieces : cuts) {
      size_t total = 0;
      for (size_t p : pieces) total += p;
      TCipher_Rijndael enc, dec;
      KeyCipher(enc, mode, key, iv);
      KeyCipher(dec, mode, key, iv);
      std::string c(total, '\0'), p(total, '\0');
      size_t pos = 0;
      for (size_t len : pieces) {
        enc.Encode(pt.data() + pos, c.data() + pos, static_cast<int32_t>(len));
        dec.Decode(ct.data() + pos, p.data() + pos, static_cast<int32_t>(len));
        pos += len;
      }
      EXPECT_EQ(c, ct.substr(0, total));
      EXPECT_EQ(p, pt.substr(0, total));
    }
  }
  // Whole-block pieces continue in the block-chaining modes too.
  for (TCipherMode mode : {cmCTSx, cmCBCx}) {
    SCOPED_TRACE(ModeName(mode));
    TCipher_Rijndael whole, pieces;
    KeyCipher(whole, mode, key, iv);
    KeyCipher(pieces, mode, key, iv);
    const std::string ct = CryptAll(whole, true, pt.substr(0, 96));
    std::string joined = CryptAll(pieces, true, pt.substr(0, 32));
    joined += CryptAll(pieces, true, pt.substr(32, 64));
    EXPECT_EQ(joined, ct);
  }
}

// The standard-mode vectors, with the vector passed explicitly: CBC on whole
// blocks, 8-bit CFB, full-block CFB and OFB (with a partial last block).
TEST(CryptCipherModes, StandardModeVectors) {
  struct File {
    const char* name;
    TCryptCipherClass create;
  };
  const File files[] = {{"aes-modes.txt", &CreateCipher<TCipher_Rijndael>},
                        {"blowfish-modes.txt", &CreateCipher<TCipher_Blowfish>}};
  for (const File& f : files) {
    for (const auto& v : testing::ReadKnownAnswers(f.name)) {
      const std::string& m = v.at("mode");
      SCOPED_TRACE(std::string(f.name) + " " + m + " key=" + v.at("key"));
      TCipherMode mode;
      if (m == "CBC") {
        mode = cmCBCx;
      } else if (m == "CFB8") {
        mode = cmCFB8;
      } else if (m == "CFB128" || m == "CFB64") {
        mode = cmCFBx;
      } else {
        ASSERT_TRUE(m == "OFB" || m == "OFB64") << m;
        mode = cmOFBx;
      }
      const std::string key = FromHex(v.at("key")), iv = FromHex(v.at("iv"));
      const std::string pt = FromHex(v.at("pt")), ct = FromHex(v.at("ct"));
      std::unique_ptr<TCryptCipher> enc = f.create(), dec = f.create();
      KeyCipher(*enc, mode, key, iv);
      KeyCipher(*dec, mode, key, iv);
      EXPECT_EQ(CryptAll(*enc, true, pt), ct);
      EXPECT_EQ(CryptAll(*dec, false, ct), pt);
    }
  }
}

// The partial-tail rules checked against Crypto++ itself: CBC on the whole
// blocks continues as 8-bit CFB from the last ciphertext block.
TEST(CryptCipherModes, CbcTailIsCfb8FromLastBlock) {
  std::mt19937 rng(3);
  const std::string key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
  const std::string pt = RandomBytes(rng, 16 * 5 + 9);
  TCipher_Rijndael c;
  KeyCipher(c, cmCBCx, key, iv);
  const std::string ct = CryptAll(c, true, pt);
  const std::string head = testing::OracleCBC<CryptoPP::AES>(key, iv, pt.substr(0, 80));
  EXPECT_EQ(ct.substr(0, 80), head);
  EXPECT_EQ(ct.substr(80), testing::OracleCFB<CryptoPP::AES>(key, head.substr(64), pt.substr(80), 1));
  EXPECT_EQ(c.State(), csPadded);
}

std::string CryptMessage(TCryptCipher& c, bool encode, int32_t n) {
  std::string buf(static_cast<size_t>(std::max(n, 0)), 'x');
  try {
    if (encode) {
      c.Encode(buf.data(), buf.data(), n);
    } else {
      c.Decode(buf.data(), buf.data(), n);
    }
  } catch (const ECryptException& e) { return e.what(); }
  return "";
}

constexpr const char* kPadded = "Cipher has already been padded, cannot process message";
constexpr const char* kInvalid = "Cipher is not in valid state for this action";

// Lifecycle: which calls are allowed in which state, and the texts of the
// refusals.
TEST(CryptCipherState, TransitionsAndErrors) {
  const std::string key = Key16();
  {  // not initialised
    TCipher_Rijndael c;
    EXPECT_EQ(c.State(), csNew);
    EXPECT_EQ(CryptMessage(c, true, 16), kInvalid);
    EXPECT_EQ(CryptMessage(c, false, 16), kInvalid);
    c.Done();  // a never-keyed cipher does not become usable through Done
    EXPECT_EQ(c.State(), csNew);
    EXPECT_EQ(CryptMessage(c, true, 16), kInvalid);
  }
  {  // direction is fixed by the first call until Done
    TCipher_Rijndael c;
    c.Init(key);
    EXPECT_EQ(CryptMessage(c, true, 16), "");
    EXPECT_EQ(c.State(), csEncode);
    EXPECT_EQ(CryptMessage(c, false, 16), kInvalid);
    c.Done();
    EXPECT_EQ(c.State(), csDone);
    EXPECT_EQ(CryptMessage(c, false, 16), "");
    EXPECT_EQ(c.State(), csDecode);
    EXPECT_EQ(CryptMessage(c, true, 16), kInvalid);
  }
  for (TCipherMode mode : {cmCTSx, cmCBCx}) {
    SCOPED_TRACE(ModeName(mode));
    TCipher_Rijndael c;
    c.Init(key);
    c.SetMode(mode);
    EXPECT_EQ(CryptMessage(c, true, 0), "");  // 0 bytes: nothing, but active
    EXPECT_EQ(c.State(), csEncode);
    EXPECT_EQ(CryptMessage(c, true, -5), "");
    EXPECT_EQ(c.State(), csEncode);
    EXPECT_EQ(CryptMessage(c, true, 20), "");  // one block + 4 tail bytes
    EXPECT_EQ(c.State(), csPadded);
    EXPECT_EQ(CryptMessage(c, true, 16), kPadded);
    EXPECT_EQ(CryptMessage(c, false, 16), kPadded);
    c.Done();
    EXPECT_EQ(CryptMessage(c, true, 16), "");
  }
  {  // a short buffer goes wholly through the tail rule and pads
    TCipher_Rijndael c;
    c.Init(key);
    EXPECT_EQ(CryptMessage(c, false, 5), "");
    EXPECT_EQ(c.State(), csPadded);
  }
}

TEST(CryptCipherState, EcbWholeBlocksKeepStateAndPartialBlockFails) {
  const std::string key = Key16();
  std::mt19937 rng(5);
  const std::string pt = RandomBytes(rng, 40);
  TCipher_Rijndael c;
  c.Init(key);
  c.SetMode(cmECBx);
  std::string buf = pt.substr(0, 32);
  c.Encode(buf.data(), buf.data(), 32);
  EXPECT_EQ(c.State(), csInitialized);
  c.Decode(buf.data(), buf.data(), 32);  // allowed: ECB leaves the state as it was
  EXPECT_EQ(buf, pt.substr(0, 32));

  buf = pt;
  try {
    c.Encode(buf.data(), buf.data(), 40);
    FAIL() << "no exception";
  } catch (const ECryptException& e) { EXPECT_STREQ(e.what(), "Message length for 8 must be a multiple of 16 bytes"); }
  EXPECT_EQ(c.State(), csPadded);
  EXPECT_EQ(buf.substr(0, 32), testing::OracleECB<CryptoPP::AES>(key, pt.substr(0, 32)));
  EXPECT_EQ(buf.substr(32), pt.substr(32));  // the partial block is left alone
  EXPECT_EQ(CryptMessage(c, true, 16), kPadded);
}

// The const whole-message calls give the bytes of Done followed by one
// Encode / Decode, for every mode and block width (tails included), while
// a message the object itself has going stays exactly where it was.
TEST(CryptCipherModes, WholeMessageCallsMatchAndLeaveTheObjectAlone) {
  std::mt19937 rng(23);
  const std::pair<const char*, TCryptCipherClass> ciphers[] = {{"Rijndael", &CreateCipher<TCipher_Rijndael>},
                                                               {"Blowfish", &CreateCipher<TCipher_Blowfish>},
                                                               {"3TDES", &CreateCipher<TCipher_3TDES>}};
  for (const auto& [name, make] : ciphers) {
    for (TCipherMode mode : kAllModes) {
      std::unique_ptr<TCryptCipher> ref = make(), shared = make();
      const auto b = static_cast<size_t>(ref->BlockSize());
      const std::string key = RandomBytes(rng, 24), iv = RandomBytes(rng, b);
      KeyCipher(*ref, mode, key, iv);
      KeyCipher(*shared, mode, key, iv);
      // The object's own message, left half done (a partial block in the
      // modes that continue one).
      std::string pending = RandomBytes(rng, b + (mode == cmECBx ? 0 : 3));
      shared->Encode(pending.data(), pending.data(), static_cast<int32_t>(pending.size()));
      const TCipherState state = shared->State();
      const std::string feedback(reinterpret_cast<const char*>(shared->Feedback()), b);
      for (size_t n : {size_t{0}, size_t{1}, b - 1, b, b + 1, 3 * b + 5, size_t{4096}, size_t{4099}}) {
        if (mode == cmECBx && n % b != 0) continue;
        SCOPED_TRACE(std::string(name) + " " + ModeName(mode) + " n=" + std::to_string(n));
        const std::string pt = RandomBytes(rng, n);
        ref->Done();
        const std::string ct = CryptAll(*ref, true, pt);
        std::string out(n, '\0');
        shared->EncodeMessage(testing::BytePtr(pt), testing::BytePtr(out), n);
        EXPECT_EQ(out, ct);
        shared->DecodeMessage(testing::BytePtr(out), testing::BytePtr(out), n);  // in place
        EXPECT_EQ(out, pt);
      }
      EXPECT_EQ(shared->State(), state);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(shared->Feedback()), b), feedback);
    }
  }
}

TEST(CryptCipherState, WholeMessageCallsRefuseWhatEncodeRefuses) {
  std::string buf(40, 'x');
  TCipher_Rijndael unkeyed;
  try {
    unkeyed.EncodeMessage(testing::BytePtr(buf), testing::BytePtr(buf), 16);
    ADD_FAILURE() << "no exception";
  } catch (const ECryptException& e) { EXPECT_STREQ(e.what(), kInvalid); }
  EXPECT_EQ(buf, std::string(40, 'x'));

  TCipher_Rijndael ecb;
  ecb.Init(Key16());
  ecb.SetMode(cmECBx);
  const std::string pt = buf;
  try {
    ecb.DecodeMessage(testing::BytePtr(buf), testing::BytePtr(buf), 40);
    ADD_FAILURE() << "no exception";
  } catch (const ECryptException& e) { EXPECT_STREQ(e.what(), "Message length for 8 must be a multiple of 16 bytes"); }
  EXPECT_NE(buf.substr(0, 32), pt.substr(0, 32));  // the whole blocks are done
  EXPECT_EQ(buf.substr(32), pt.substr(32));        // the partial block is left alone
  EXPECT_EQ(ecb.State(), csInitialized);
}

// Done and a mode change return the feedback to the vector: the next
// message starts afresh with the same key.
TEST(CryptCipherState, DoneAndModeChangeRestart) {
  const std::string key = Key16(), iv = Iv16();
  std::mt19937 rng(9);
  const std::string pt = RandomBytes(rng, 37);
  for (TCipherMode mode : kAllModes) {
    if (mode == cmECBx) continue;
    SCOPED_TRACE(ModeName(mode));
    TCipher_Rijndael c;
    KeyCipher(c, mode, key, iv);
    const std::string first = CryptAll(c, true, pt);
    c.Done();
    EXPECT_EQ(std::memcmp(c.Feedback(), c.InitVector(), 16), 0);
    EXPECT_EQ(CryptAll(c, true, pt), first);
    c.SetMode(mode == cmCFB8 ? cmOFB8 : cmCFB8);  // ends the message
    c.SetMode(mode);
    EXPECT_EQ(c.State(), csDone);
    EXPECT_EQ(CryptAll(c, true, pt), first);
  }
}

// A new Init forgets a partial block of the previous message: the first
// bytes after it are encrypted, not passed through a wiped keystream.
TEST(CryptCipherState, InitForgetsPartialBlock) {
  const std::string key = Key16(), iv = Iv16();
  const std::string pt(16, 'A');
  for (TCipherMode mode : {cmCFBx, cmOFBx, cmCFSx}) {
    SCOPED_TRACE(ModeName(mode));
    TCipher_Rijndael fresh, reused;
    KeyCipher(fresh, mode, key, iv);
    KeyCipher(reused, mode, key, iv);
    CryptAll(reused, true, pt.substr(0, 5));
    KeyCipher(reused, mode, key, iv);
    const std::string ct = CryptAll(reused, true, pt);
    EXPECT_EQ(ct, CryptAll(fresh, true, pt));
    EXPECT_NE(ct.substr(0, 11), pt.substr(0, 11));
  }
}

// The starting vector: the encrypted filler block without a vector, else
// the given bytes over the filler.
TEST(CryptCipherInit, VectorFromFillerOrGivenBytes) {
  const std::string key = Key16();
  const auto E = testing::OracleBlock<CryptoPP::AES>(key);
  struct Case {
    std::string iv;
    uint8_t filler;
    std::string expected;
  };
  const std::string given = FromHex("00112233445566778899AABBCCDDEEFF0102030405");
  const Case cases[] = {
      {"", 0xFF, E(std::string(16, '\xFF'))},
      {"", 0x00, E(std::string(16, '\0'))},
      {given.substr(0, 3), 0xFF, given.substr(0, 3) + std::string(13, '\xFF')},
      {given.substr(0, 3), 0x5A, given.substr(0, 3) + std::string(13, '\x5A')},
      {given, 0xFF, given.substr(0, 16)},  // only the first block of a longer vector
  };
  for (const Case& c : cases) {
    TCipher_Rijndael a;
    a.Init(key.data(), 16, c.iv.data(), static_cast<int32_t>(c.iv.size()), c.filler);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.InitVector()), 16), c.expected);
    EXPECT_EQ(std::memcmp(a.Feedback(), a.InitVector(), 16), 0);
    EXPECT_EQ(a.State(), csInitialized);
    EXPECT_EQ(a.InitVectorSize(), 16);

    TCipher_Rijndael b;  // the string form takes the same bytes
    b.Init(key, c.iv, c.filler);
    EXPECT_EQ(std::memcmp(a.InitVector(), b.InitVector(), 16), 0);
  }
}

TEST(CryptCipherInit, ProtectWipesKeyAndRegisters) {
  TCipher_Rijndael c;
  c.Init(Key16());
  std::string buf(20, 'x');
  c.Encode(buf.data(), buf.data(), 20);
  c.Protect();
  EXPECT_EQ(c.State(), csNew);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.InitVector()), 16), std::string(16, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.Feedback()), 16), std::string(16, '\0'));
  EXPECT_EQ(CryptMessage(c, true, 16), kInvalid);
}

// Random sequences of calls with random keys, vectors, modes and lengths
// (negative ones included) on ciphers of every block size: each call either
// works or raises ECryptException, and nothing reads or writes out of bounds.
TEST(CryptCipherState, RandomMisuseNeverCorrupts) {
  std::mt19937 rng(77);
  const TCryptCipherClass classes[] = {&CreateCipher<TCipher_Rijndael>, &CreateCipher<TCipher_Square>,
                                       &CreateCipher<TCipher_Blowfish>};
  for (TCryptCipherClass create : classes) {
    std::unique_ptr<TCryptCipher> c = create();
    for (int step = 0; step < 400; ++step) {
      const int32_t n = static_cast<int32_t>(rng() % 80) - 8;
      std::string buf = RandomBytes(rng, static_cast<size_t>(std::max(n, 0)));
      try {
        switch (rng() % 8) {
          case 0: {
            const std::string key = RandomBytes(rng, rng() % 70), iv = RandomBytes(rng, rng() % 40);
            c->Init(key.data(), static_cast<int32_t>(key.size()), iv.data(), static_cast<int32_t>(iv.size()),
                    static_cast<uint8_t>(rng()));
            break;
          }
          case 1: c->Done(); break;
          case 2: c->SetMode(kAllModes[rng() % 9]); break;
          case 3: c->Protect(); break;
          case 4:
          case 5: c->Encode(buf.data(), buf.data(), n); break;
          default: c->Decode(buf.data(), buf.data(), n); break;
        }
      } catch (const ECryptException&) {}
      ASSERT_GE(c->State(), csNew);
      ASSERT_LE(c->State(), csDone);
    }
  }
}

TEST(CryptObject, MemoryRoutines) {
  std::string secret = "top secret key material";
  // Non-positive sizes and a null buffer touch nothing.
  OverwriteBuffer(nullptr, 0);
  OverwriteBuffer(secret.data(), 0);
  OverwriteBuffer(secret.data(), -1);
  EXPECT_EQ(secret, "top secret key material");
  OverwriteBuffer(secret.data(), static_cast<int32_t>(secret.size()));
  EXPECT_EQ(secret, std::string(23, '\0'));

  std::string s = "password";
  OverwriteByteString(s);
  EXPECT_TRUE(s.empty());

  std::mt19937 rng(1);
  for (int32_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 33}) {
    const std::string a = RandomBytes(rng, n), b = RandomBytes(rng, n);
    std::string expect(n, '\0');
    for (int32_t i = 0; i < n; ++i) expect[i] = static_cast<char>(a[i] ^ b[i]);
    std::string d = a;  // Dest equal to the first source
    XorBytes(d.data(), b.data(), n, d.data());
    EXPECT_EQ(d, expect);
  }
  EXPECT_EQ(SwapUInt32(0x11223344u), 0x44332211u);
}

}  // namespace
}  // namespace qlv
