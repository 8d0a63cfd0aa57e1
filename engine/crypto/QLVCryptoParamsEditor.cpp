/*
 * Holds cipher settings that can be edited piece by piece and converts them to and from the record
 * that EncryptBuffer takes. The setters check their argument before changing a member, so a
 * refused call leaves the old settings whole. A change to the raw key ends in ClearPassword,
 * because a password would otherwise go on replacing that key. Vector setters leave the password
 * alone and switch the vector on instead. GetCryptoParams and SetCryptoParams are the way out and
 * in, and neither carries the vector size.
 */
#include "engine/crypto/QLVCryptoParamsEditor.h"

#include <algorithm>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/crypto/QLVCryptoMessages.h"
#include "engine/crypto/RandomLFSR.h"

namespace qlv {

namespace {

// Several operations share one message text, so the separate codes are what tells a caller which
// of them failed.
constexpr int32_t kErrGetInitVectorValue = 10717;
constexpr int32_t kErrSetInitVectorValue = 10718;
constexpr int32_t kErrSetKey = 10719;
constexpr int32_t kErrSetKeySize = 10720;
constexpr int32_t kErrGetKeyValue = 10721;
constexpr int32_t kErrSetKeyValue = 10722;
constexpr int32_t kErrMakeRandomKey = 10723;
constexpr int32_t kErrMakeRandomInitVector = 11984;
constexpr int32_t kErrSetInitVector = 11985;

// The message's bound says "<" also where the bound itself is accepted.
void CheckKeySize(int32_t code, int64_t size) {
  // The size is still 64 bits wide here. Narrowed to uint16_t first, a length of 65537 would
  // become 1 and pass.
  if (size < 0 || size > kMaxCryptoKeySize) {
    RaiseQLV(code, msg::SInvalidCryptoKeySize, {static_cast<int32_t>(size), static_cast<int32_t>(kMaxCryptoKeySize)});
  }
}

void CheckInitVectorSize(int32_t code, int64_t size) {
  // No test for negative sizes is needed: both callers pass unsigned values.
  if (size > kMaxCryptoInitVectorSize) {
    RaiseQLV(code, msg::SInvalidCryptoInitVectorIndex,
             {static_cast<int32_t>(size), static_cast<int32_t>(kMaxCryptoInitVectorSize)});
  }
}

// A KeySize taken over from a record may exceed the key array; never index
// past it.
bool KeyIndexValid(int32_t index, uint16_t keySize) {
  // With a KeySize of 60 taken over by SetCryptoParams, index 55 is valid and 56 is refused,
  // although it is below KeySize.
  return index >= 0 && index < std::min<int32_t>(keySize, kMaxCryptoKeySize);
}

}  // namespace

// KeySize starts at the full 56 so that SetKeyValue accepts every index of the array at once; at 0
// it would refuse them all.
TQLVCryptoParamsEditor::TQLVCryptoParamsEditor() : FPassword(DefaultPassword) { FKeyInfo.KeySize = kMaxCryptoKeySize; }

TQLVCryptoParamsEditor::~TQLVCryptoParamsEditor() {
  SecureFill(&FKeyInfo, 0, sizeof FKeyInfo);
  SecureFill(FInitVector.data(), 0, FInitVector.size());
  WipeAnsiString(FPassword, false);
}

void TQLVCryptoParamsEditor::ClearPassword() { WipeAnsiString(FPassword, false); }

void TQLVCryptoParamsEditor::SetKeySize(int32_t value) {
  CheckKeySize(kErrSetKeySize, value);
  // Only the count changes. Going from 56 to 16 leaves bytes 16 to 55 in the array, and a later
  // larger size makes them part of the key again.
  FKeyInfo.KeySize = static_cast<uint16_t>(value);
  ClearPassword();
}

uint8_t TQLVCryptoParamsEditor::GetKeyValue(int32_t index) const {
  if (!KeyIndexValid(index, FKeyInfo.KeySize)) {
    RaiseQLV(kErrGetKeyValue, msg::SInvalidCryptoKeyIndex, {index, static_cast<int32_t>(FKeyInfo.KeySize)});
  }
  return FKeyInfo.Key[static_cast<size_t>(index)];
}

void TQLVCryptoParamsEditor::SetKeyValue(int32_t index, uint8_t value) {
  if (!KeyIndexValid(index, FKeyInfo.KeySize)) {
    RaiseQLV(kErrSetKeyValue, msg::SInvalidCryptoKeyIndex, {index, static_cast<int32_t>(FKeyInfo.KeySize)});
  }
  FKeyInfo.Key[static_cast<size_t>(index)] = value;
  ClearPassword();
}

void TQLVCryptoParamsEditor::SetKey(std::span<const uint8_t> key) {
  CheckKeySize(kErrSetKey, static_cast<int64_t>(key.size()));
  // Relies on the check above, as a longer span would run past the array. A shorter key leaves the
  // old bytes behind it, beyond the new KeySize.
  std::copy(key.begin(), key.end(), FKeyInfo.Key.begin());
  FKeyInfo.KeySize = static_cast<uint16_t>(key.size());
  ClearPassword();
}

void TQLVCryptoParamsEditor::MakeRandomKey(int32_t keySize) {
  CheckKeySize(kErrMakeRandomKey, keySize);
  FKeyInfo.KeySize = static_cast<uint16_t>(keySize);
  FillRandomBuffer(std::span(FKeyInfo.Key).first(static_cast<size_t>(keySize)));
  ClearPassword();
}

uint8_t TQLVCryptoParamsEditor::GetInitVectorValue(int32_t index) const {
  // Unlike a key index, this one is bounded by the array and not by the current size, so bytes
  // beyond FInitVectorSize can be read too.
  if (index < 0 || index >= kMaxCryptoInitVectorSize) {
    RaiseQLV(kErrGetInitVectorValue, msg::SInvalidCryptoInitVectorIndex,
             {index, static_cast<int32_t>(kMaxCryptoInitVectorSize)});
  }
  return FInitVector[static_cast<size_t>(index)];
}

void TQLVCryptoParamsEditor::SetInitVectorValue(int32_t index, uint8_t value) {
  if (index < 0 || index >= kMaxCryptoInitVectorSize) {
    RaiseQLV(kErrSetInitVectorValue, msg::SInvalidCryptoInitVectorIndex,
             {index, static_cast<int32_t>(kMaxCryptoInitVectorSize)});
  }
  FInitVector[static_cast<size_t>(index)] = value;
  // From size 0, setting index 5 makes the size 6; setting index 2 afterwards leaves it at 6.
  if (index >= FInitVectorSize) FInitVectorSize = static_cast<uint16_t>(index + 1);
  FUseInitVector = true;
}

void TQLVCryptoParamsEditor::MakeRandomInitVector() {
  MakeRandomInitVector(static_cast<uint16_t>(kMaxCryptoInitVectorSize));
}

void TQLVCryptoParamsEditor::MakeRandomInitVector(uint16_t vectorSize) {
  CheckInitVectorSize(kErrMakeRandomInitVector, vectorSize);
  FillRandomBuffer(std::span(FInitVector).first(vectorSize));
  FInitVectorSize = vectorSize;
  FUseInitVector = true;
}

void TQLVCryptoParamsEditor::SetInitVector(std::span<const uint8_t> vector) {
  CheckInitVectorSize(kErrSetInitVector, static_cast<int64_t>(vector.size()));
  std::copy(vector.begin(), vector.end(), FInitVector.begin());
  FInitVectorSize = static_cast<uint16_t>(vector.size());
  FUseInitVector = true;
}

TQLVCryptoInfo TQLVCryptoParamsEditor::GetCryptoParams() const {
  TQLVCryptoInfo info;
  info.UseInitVector = FUseInitVector;
  info.KeyInfo = FKeyInfo;
  info.InitVector = FInitVector;
  // Must stay 0: passing FInitVectorSize would change the starting vector wherever UseInitVector
  // is on, and existing data would no longer decrypt.
  info.InitVectorSize = 0;
  info.Password = FPassword;
  info.CryptoAlgorithm = FCryptoAlgorithm;
  info.CryptoMode = FCryptoMode;
  return info;
}

void TQLVCryptoParamsEditor::SetCryptoParams(const TQLVCryptoInfo& params) {
  FUseInitVector = params.UseInitVector;
  FKeyInfo = params.KeyInfo;
  FInitVector = params.InitVector;
  // Wiped before the assignment, which may free or reuse the old string's memory.
  ClearPassword();
  FPassword = params.Password;
  // An unknown number, such as 13, is passed over without an error: the previous algorithm stays
  // while the other fields are still taken.
  if (params.CryptoAlgorithm <= kMaxCryptoAlgorithm) {
    FCryptoAlgorithm = static_cast<TQLVCryptoAlgorithm>(params.CryptoAlgorithm);
  }
  if (params.CryptoMode <= kMaxCryptoMode) { FCryptoMode = static_cast<TQLVCryptoMode>(params.CryptoMode); }
}

void TQLVCryptoParamsEditor::Assign(const TQLVCryptoParamsEditor& source) {
  // Without this test ClearPassword would destroy the very password that is to be copied.
  if (&source == this) return;
  ClearPassword();
  FKeyInfo = source.FKeyInfo;
  FInitVector = source.FInitVector;
  FPassword = source.FPassword;
  FCryptoAlgorithm = source.FCryptoAlgorithm;
  FCryptoMode = source.FCryptoMode;
  FUseInitVector = source.FUseInitVector;
}

}  // namespace qlv
