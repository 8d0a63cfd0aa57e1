/*
 * Checks the object that holds cipher settings: its defaults, the error code and text of each
 * refused call, how key, password and init vector affect one another, and the copy to and from the
 * TQLVCryptoInfo record. Tests build their own editors, and ErrorOf turns an exception into a
 * value that tables can compare. The encryption-in-use flag lies outside the editor and outlives a
 * test, so tests that depend on it or encrypt with a cipher reset it.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/QLVBufferEncryption.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"

namespace qlv {
namespace {

// The code and text of the EQLVException `f` raises ("" / 0 when none).
std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
  // Other exception types pass through and fail the calling test instead of being reported as code
  // 0.
  try {
    f();
  } catch (const EQLVException& e) { return {e.NativeError(), e.what()}; }
  return {0, ""};
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(CryptoParamsEditorTest, DefaultsAndTheirRecord) {
  // The flag may still be set from an earlier test in the same process, which would break the last
  // expectation here.
  SetEncryptionInUse(false);
  TQLVCryptoParamsEditor e;
  EXPECT_EQ(e.Password(), "ZUTmitgolen");
  EXPECT_EQ(e.GetKeySize(), 56);
  EXPECT_EQ(e.GetKey().Key, (std::array<uint8_t, 56>{}));
  EXPECT_EQ(e.GetInitVector(), (std::array<uint8_t, 32>{}));
  EXPECT_EQ(e.CryptoAlgorithm(), craNone);
  EXPECT_EQ(e.CryptoMode(), acmCTS);
  EXPECT_FALSE(e.UseInitVector());
  EXPECT_EQ(e.InitVectorSize(), 0);

  // craNone: data stays as it is although a password is set.
  const TQLVCryptoInfo info = e.GetCryptoParams();
  std::vector<uint8_t> data(64, 0x42);
  EncryptBuffer(info, data);
  EXPECT_EQ(data, std::vector<uint8_t>(64, 0x42));
  EXPECT_FALSE(EncryptionInUse());
}

TEST(CryptoParamsEditorTest, SizeAndIndexErrors) {
  struct Case {
    std::function<void(TQLVCryptoParamsEditor&)> call;
    int32_t code;
    // A fragment is enough, since the text is searched for and not compared whole.
    std::string text;
  };
  // One byte more than the largest key; its first 33 bytes also serve as a vector that is one byte
  // too long.
  const std::array<uint8_t, 57> bytes{};
  const std::vector<Case> cases = {
      {[](auto& e) { e.SetKeySize(57); }, 10720,
       "Error setting Key, invalid KeySize = 57. KeySize should be >= 0 and < 56"},
      {[](auto& e) { e.SetKeySize(-1); }, 10720, "invalid KeySize = -1."},
      {[&](auto& e) { e.SetKey(std::span(bytes).first(57)); }, 10719, "invalid KeySize = 57."},
      {[](auto& e) { e.MakeRandomKey(57); }, 10723, "invalid KeySize = 57."},
      {[](auto& e) { e.MakeRandomKey(-3); }, 10723, "invalid KeySize = -3."},
      {[](auto& e) {
         // The index limit is the current key size, not the 56-byte capacity: after SetKeySize(16)
         // the last valid index is 15, so 16 is refused.
         e.SetKeySize(16);
         e.GetKeyValue(16);
       },
       10721, "Error setting Key, invalid index = 16. Index should be >= 0 and < 16"},
      {[](auto& e) { e.GetKeyValue(-1); }, 10721, "invalid index = -1."},
      {[](auto& e) {
         e.SetKeySize(4);
         e.SetKeyValue(4, 1);
       },
       10722, "invalid index = 4. Index should be >= 0 and < 4"},
      {[](auto& e) { e.GetInitVectorValue(32); }, 10717,
       "Error setting InitVector, invalid index = 32. Index should be >= 0 and < 32"},
      {[](auto& e) { e.SetInitVectorValue(-1, 0); }, 10718, "invalid index = -1."},
      {[](auto& e) { e.MakeRandomInitVector(33); }, 11984, "invalid index = 33. Index should be >= 0 and < 32"},
      {[&](auto& e) { e.SetInitVector(std::span(bytes).first(33)); }, 11985, "invalid index = 33."},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A new editor per case keeps a key size set by one case from moving the limits of the next.
    TQLVCryptoParamsEditor e;
    auto [code, text] = ErrorOf([&] { cases[i].call(e); });
    EXPECT_EQ(code, cases[i].code) << "case " << i;
    EXPECT_TRUE(Contains(text, cases[i].text)) << "case " << i << ": " << text;
  }
}

TEST(CryptoParamsEditorTest, FailedCallsLeaveTheObjectUnchanged) {
  TQLVCryptoParamsEditor e;
  // The size has to be set before the password, because SetKeySize clears the password.
  e.SetKeySize(16);
  e.SetPassword("still here");
  // The leading sevens would show up in the vector if SetInitVector copied bytes before checking
  // the length.
  const std::array<uint8_t, 40> junk{7, 7, 7};
  EXPECT_THROW(e.SetKeySize(57), EQLVException);
  EXPECT_THROW(e.SetInitVector(std::span(junk).first(33)), EQLVException);
  EXPECT_THROW(e.MakeRandomInitVector(40), EQLVException);
  EXPECT_EQ(e.GetKeySize(), 16);
  EXPECT_EQ(e.Password(), "still here");
  EXPECT_EQ(e.GetInitVector(), (std::array<uint8_t, 32>{}));
  EXPECT_EQ(e.InitVectorSize(), 0);
  EXPECT_FALSE(e.UseInitVector());
}

TEST(CryptoParamsEditorTest, RawKeyChangesClearThePassword) {
  const std::array<uint8_t, 3> three{1, 2, 3};
  const std::vector<std::function<void(TQLVCryptoParamsEditor&)>> changes = {
      [](auto& e) { e.SetKeySize(56); }, [](auto& e) { e.SetKeyValue(0, 9); }, [&](auto& e) { e.SetKey(three); },
      [](auto& e) { e.MakeRandomKey(32); }};
  for (const auto& change : changes) {
    // The default password is not empty, so an empty one afterwards proves that the change cleared
    // it. SetKeySize(56) does so even though 56 is already the size.
    TQLVCryptoParamsEditor e;
    change(e);
    EXPECT_TRUE(e.Password().empty());
  }
  TQLVCryptoParamsEditor e;
  e.MakeRandomKey(32);
  EXPECT_EQ(e.GetKeySize(), 32);
  EXPECT_NE(e.GetKey().Key, (std::array<uint8_t, 56>{}));
  EXPECT_EQ(e.GetKey().Key[40], 0);  // beyond the random part
  // A shorter key also shrinks the size, here from 32 to 3, which makes 2 the last readable index.
  e.SetKey(three);
  EXPECT_EQ(e.GetKeySize(), 3);
  EXPECT_EQ(e.GetKeyValue(2), 3);
  // Setting a password keeps the raw key.
  e.SetPassword("pw");
  EXPECT_EQ(e.GetKeySize(), 3);
}

TEST(CryptoParamsEditorTest, InitVectorSetters) {
  TQLVCryptoParamsEditor e;
  // Writing an element switches the vector on and grows its size to index + 1, so index 5 gives 6.
  // The later write at index 2 lies inside that size and does not shrink it.
  e.SetInitVectorValue(5, 0xAB);
  EXPECT_EQ(e.InitVectorSize(), 6);
  EXPECT_TRUE(e.UseInitVector());
  e.SetInitVectorValue(2, 0xCD);
  EXPECT_EQ(e.InitVectorSize(), 6);
  EXPECT_EQ(e.GetInitVectorValue(5), 0xAB);
  // Reads are limited by the 32-byte capacity, not by the size of 6, and unset bytes read as zero.
  EXPECT_EQ(e.GetInitVectorValue(31), 0);

  TQLVCryptoParamsEditor r;
  r.MakeRandomInitVector(8);
  EXPECT_EQ(r.InitVectorSize(), 8);
  EXPECT_TRUE(r.UseInitVector());
  EXPECT_EQ(r.GetInitVectorValue(8), 0);
  // Without an argument the whole 32-byte vector is filled.
  r.MakeRandomInitVector();
  EXPECT_EQ(r.InitVectorSize(), 32);

  const std::array<uint8_t, 4> v{1, 2, 3, 4};
  TQLVCryptoParamsEditor s;
  s.SetInitVector(v);
  EXPECT_EQ(s.InitVectorSize(), 4);
  EXPECT_EQ(s.GetInitVectorValue(3), 4);
  EXPECT_TRUE(s.UseInitVector());
}

TEST(CryptoParamsEditorTest, RecordConversionsDropTheVectorSize) {
  TQLVCryptoParamsEditor e;
  e.SetCryptoAlgorithm(craTwofish_256);
  e.SetCryptoMode(acmCBC);
  e.SetPassword("secret");
  e.SetInitVector(std::array<uint8_t, 4>{9, 9, 9, 9});
  TQLVCryptoInfo info = e.GetCryptoParams();
  EXPECT_EQ(info.CryptoAlgorithm, craTwofish_256);
  EXPECT_EQ(info.CryptoMode, acmCBC);
  EXPECT_EQ(info.Password, "secret");
  EXPECT_TRUE(info.UseInitVector);
  EXPECT_EQ(info.InitVector[0], 9);
  // The editor itself holds size 4 here, but the record is handed out with 0.
  EXPECT_EQ(info.InitVectorSize, 0);
  // So the explicit vector has no effect on the ciphertext.
  TQLVCryptoInfo plainVector = info;
  plainVector.UseInitVector = false;
  std::vector<uint8_t> a(100, 1), b(100, 1);
  EncryptBuffer(info, a);
  EncryptBuffer(plainVector, b);
  EXPECT_EQ(a, b);

  TQLVCryptoParamsEditor t;
  // Set beforehand to show that the record's own size of 0 does not overwrite it: 7 is still there
  // after SetCryptoParams.
  t.SetInitVectorSize(7);
  info.CryptoMode = 9;
  info.CryptoAlgorithm = craDES_Triple_24;
  info.KeyInfo.KeySize = 20;
  // Loading a record keeps both its password and its key size of 20, unlike SetKeySize, which
  // would drop the password.
  t.SetCryptoParams(info);
  EXPECT_EQ(t.CryptoAlgorithm(), craDES_Triple_24);
  EXPECT_EQ(t.CryptoMode(), acmCTS);  // 9 is no mode: kept
  EXPECT_EQ(t.Password(), "secret");
  EXPECT_EQ(t.GetKeySize(), 20);
  EXPECT_EQ(t.InitVectorSize(), 7);
  // The last algorithm, craDES_Triple_24, is 12, so 13 is the first unknown value and the previous
  // choice stays.
  info.CryptoAlgorithm = 13;
  t.SetCryptoParams(info);
  EXPECT_EQ(t.CryptoAlgorithm(), craDES_Triple_24);

  // A key size out of range taken from a record never reads past the key.
  info.KeyInfo.KeySize = 300;
  // Index 100 is below the record's 300 but beyond the 56 key bytes, so it has to be refused.
  t.SetCryptoParams(info);
  EXPECT_EQ(ErrorOf([&] { t.GetKeyValue(100); }).first, 10721);

  TQLVCryptoParamsEditor u;
  u.SetInitVectorSize(3);
  // Assign carries over the vector bytes and the use flag but not the size: u keeps 3 while e has
  // 4.
  u.Assign(e);
  EXPECT_EQ(u.CryptoAlgorithm(), craTwofish_256);
  EXPECT_EQ(u.Password(), "secret");
  EXPECT_TRUE(u.UseInitVector());
  EXPECT_EQ(u.GetInitVectorValue(0), 9);
  EXPECT_EQ(u.InitVectorSize(), 3);
  SetEncryptionInUse(false);
}

}  // namespace
}  // namespace qlv
