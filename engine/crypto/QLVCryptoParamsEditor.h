// TQLVCryptoParamsEditor: the stored, editable form of a TQLVCryptoInfo, as
// the database component and backups publish it.
//
// Setting any part of the raw key clears the password, so afterwards the raw
// key and not a password digest is the key; setting the password leaves the
// raw key alone (a non-empty password simply wins in EncryptBuffer). Neither
// conversion carries the editor's InitVectorSize: records taken from an
// editor always have InitVectorSize 0 and therefore the encrypted 0xFF block
// as starting vector, whatever UseInitVector says. Existing files depend on
// that. Every error leaves the object unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/crypto/QLVCryptoInfo.h"

namespace qlv {

class TQLVCryptoParamsEditor {
 public:
  static constexpr int32_t MaxKeySize = kMaxCryptoKeySize;
  static constexpr int32_t MaxInitVectorSize = kMaxCryptoInitVectorSize;
  static constexpr const char* DefaultPassword = "ZUTmitgolen";

  // Default password, a 56-byte all-zero key, all-zero vector, craNone,
  // acmCTS, no vector in use.
  TQLVCryptoParamsEditor();
  // Zero-fills key and vector and overwrites the password with 0xFF.
  ~TQLVCryptoParamsEditor();
  TQLVCryptoParamsEditor(const TQLVCryptoParamsEditor&) = delete;
  TQLVCryptoParamsEditor& operator=(const TQLVCryptoParamsEditor&) = delete;

  TQLVCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TQLVCryptoAlgorithm value) { FCryptoAlgorithm = value; }
  TQLVCryptoMode CryptoMode() const { return FCryptoMode; }
  void SetCryptoMode(TQLVCryptoMode value) { FCryptoMode = value; }
  const std::string& Password() const { return FPassword; }
  // Neither checks nor wipes the old password.
  void SetPassword(std::string value) { FPassword = std::move(value); }
  bool UseInitVector() const { return FUseInitVector; }
  void SetUseInitVector(bool value) { FUseInitVector = value; }
  uint16_t InitVectorSize() const { return FInitVectorSize; }
  void SetInitVectorSize(uint16_t value) { FInitVectorSize = value; }

  int32_t GetKeySize() const { return FKeyInfo.KeySize; }
  // 0..56, else 10720. Clears the password.
  void SetKeySize(int32_t value);
  // 0 <= index < KeySize, else 10721.
  uint8_t GetKeyValue(int32_t index) const;
  // 0 <= index < KeySize, else 10722. Clears the password.
  void SetKeyValue(int32_t index, uint8_t value);
  // key.size() 0..56, else 10719. Clears the password.
  void SetKey(std::span<const uint8_t> key);
  const TQLVCryptoKey& GetKey() const { return FKeyInfo; }
  // KeySize 0..56, else 10723: the first keySize bytes become random and
  // KeySize takes that value. Clears the password.
  void MakeRandomKey(int32_t keySize);

  // 0 <= index < 32, else 10717.
  uint8_t GetInitVectorValue(int32_t index) const;
  // 0 <= index < 32, else 10718. Grows InitVectorSize to cover `index` and
  // turns UseInitVector on.
  void SetInitVectorValue(int32_t index, uint8_t value);
  // 32 random vector bytes; InitVectorSize 32, UseInitVector on.
  void MakeRandomInitVector();
  // vectorSize <= 32, else 11984.
  void MakeRandomInitVector(uint16_t vectorSize);
  // vector.size() <= 32, else 11985 (nothing copied).
  void SetInitVector(std::span<const uint8_t> vector);
  const std::array<uint8_t, kMaxCryptoInitVectorSize>& GetInitVector() const { return FInitVector; }

  // The record for EncryptBuffer; its InitVectorSize is always 0.
  TQLVCryptoInfo GetCryptoParams() const;
  // Takes key, vector bytes, UseInitVector and password (the old one is
  // overwritten first); algorithm and mode only when they are known values.
  // InitVectorSize stays.
  void SetCryptoParams(const TQLVCryptoInfo& params);
  // Copies everything but InitVectorSize; the old password is overwritten
  // first.
  void Assign(const TQLVCryptoParamsEditor& source);

 private:
  void ClearPassword();

  TQLVCryptoKey FKeyInfo;
  std::array<uint8_t, kMaxCryptoInitVectorSize> FInitVector{};
  uint16_t FInitVectorSize = 0;
  std::string FPassword;
  TQLVCryptoAlgorithm FCryptoAlgorithm = craNone;
  TQLVCryptoMode FCryptoMode = acmCTS;
  bool FUseInitVector = false;
};

}  // namespace qlv
