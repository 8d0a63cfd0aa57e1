// Helpers shared by the cipher tests: running a cipher over a whole message
// or single blocks, known-answer files in both directions, Crypto++ as an
// independent oracle for the standard modes, a plain model of every
// chaining mode of the engine built on an oracle block function, and a
// switch between the Rijndael code paths.
#pragma once

#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CryptCipher.h"
#include "support/KnownAnswerFile.h"

namespace qlv::testing {

// The protected block routines of a cipher class, opened for tests.
template <class C>
class OpenCipher : public C {
 public:
  using C::DecodeBlock;
  using C::EncodeBlock;
};

inline const uint8_t* BytePtr(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint8_t* BytePtr(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// One Encode or Decode call over the whole of `in`.
inline std::string CryptAll(TCryptCipher& c, bool encode, const std::string& in) {
  std::string out(in.size(), '\0');
  if (encode) {
    c.Encode(in.data(), out.data(), static_cast<int32_t>(in.size()));
  } else {
    c.Decode(in.data(), out.data(), static_cast<int32_t>(in.size()));
  }
  return out;
}

// A keyed cipher in `mode` with an explicit vector.
template <class C>
void KeyCipher(C& c, TCipherMode mode, const std::string& key, const std::string& iv) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), iv.data(), static_cast<int32_t>(iv.size()));
  c.SetMode(mode);
}

// One block through the protected block routines.
template <class C>
std::string EncodeOne(OpenCipher<C>& c, const std::string& in) {
  std::string out(in.size(), '\0');
  c.EncodeBlock(in.data(), out.data(), static_cast<int32_t>(in.size()));
  return out;
}

template <class C>
std::string DecodeOne(OpenCipher<C>& c, const std::string& in) {
  std::string out(in.size(), '\0');
  c.DecodeBlock(in.data(), out.data(), static_cast<int32_t>(in.size()));
  return out;
}

// Whole blocks through the framework's ECB mode, keyed with the encrypted
// 0xFF vector.
inline std::string EcbEncode(TCryptCipher& c, const std::string& key, const std::string& pt) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
  c.SetMode(cmECBx);
  return CryptAll(c, true, pt);
}

inline std::string EcbDecode(TCryptCipher& c, const std::string& key, const std::string& ct) {
  c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
  c.SetMode(cmECBx);
  return CryptAll(c, false, ct);
}

// Every key=/pt=/ct= vector of `file` whose key length `accept` admits, in
// both directions, on a fresh cipher from `make`. Returns the number checked.
template <class Make, class Accept>
int CheckKnownAnswers(const std::string& file, Make make, Accept accept) {
  int checked = 0;
  for (const auto& v : ReadKnownAnswers(file)) {
    const std::string key = FromHex(v.at("key")), pt = FromHex(v.at("pt")), ct = FromHex(v.at("ct"));
    if (!accept(key.size())) continue;
    std::unique_ptr<TCryptCipher> c = make(key.size());
    EXPECT_EQ(ToHex(EcbEncode(*c, key, pt)), v.at("ct")) << file << " key " << v.at("key");
    EXPECT_EQ(ToHex(EcbDecode(*c, key, ct)), v.at("pt")) << file << " key " << v.at("key");
    ++checked;
  }
  return checked;
}

// Crypto++ standard modes (encryption direction).
template <class CIPHER>
std::string OracleECB(const std::string& key, const std::string& pt) {
  typename CryptoPP::ECB_Mode<CIPHER>::Encryption e(BytePtr(key), key.size());
  std::string out(pt.size(), '\0');
  e.ProcessData(BytePtr(out), BytePtr(pt), pt.size());
  return out;
}

template <class CIPHER>
std::string OracleCBC(const std::string& key, const std::string& iv, const std::string& pt) {
  typename CryptoPP::CBC_Mode<CIPHER>::Encryption e(BytePtr(key), key.size(), BytePtr(iv));
  std::string out(pt.size(), '\0');
  e.ProcessData(BytePtr(out), BytePtr(pt), pt.size());
  return out;
}

template <class CIPHER>
std::string OracleCFB(const std::string& key, const std::string& iv, const std::string& pt, int feedback) {
  typename CryptoPP::CFB_Mode<CIPHER>::Encryption e(BytePtr(key), key.size(), BytePtr(iv), feedback);
  std::string out(pt.size(), '\0');
  e.ProcessData(BytePtr(out), BytePtr(pt), pt.size());
  return out;
}

template <class CIPHER>
std::string OracleOFB(const std::string& key, const std::string& iv, const std::string& pt) {
  typename CryptoPP::OFB_Mode<CIPHER>::Encryption e(BytePtr(key), key.size(), BytePtr(iv));
  std::string out(pt.size(), '\0');
  e.ProcessData(BytePtr(out), BytePtr(pt), pt.size());
  return out;
}

// The modes the framework shares with Crypto++, each with the oracle's
// encryption of `pt`; CBC and ECB only when `pt` is whole blocks.
struct ModeCase {
  TCipherMode mode;
  std::string expected;
};

template <class CIPHER>
std::vector<ModeCase> StandardModeCases(const std::string& key, const std::string& iv, const std::string& pt) {
  std::vector<ModeCase> cases = {
      {cmCFB8, OracleCFB<CIPHER>(key, iv, pt, 1)},
      {cmCFBx, OracleCFB<CIPHER>(key, iv, pt, CIPHER::BLOCKSIZE)},
      {cmOFBx, OracleOFB<CIPHER>(key, iv, pt)},
  };
  if (pt.size() % CIPHER::BLOCKSIZE == 0) {
    cases.push_back({cmCBCx, OracleCBC<CIPHER>(key, iv, pt)});
    cases.push_back({cmECBx, OracleECB<CIPHER>(key, pt)});
  }
  return cases;
}

// CBC on `rounds` random keys (of keyLength() bytes), vectors and messages
// of 0 to maxBlocks - 1 whole blocks against Crypto++'s CBC over CIPHER:
// encoded in one call, then decoded in place.
template <class CIPHER, class KeyLength>
void CheckCbcAgainstOracle(TCryptCipher& c, std::mt19937& rng, int rounds, KeyLength keyLength, size_t maxBlocks,
                           const std::string& label) {
  const auto b = static_cast<size_t>(c.BlockSize());
  for (int i = 0; i < rounds; ++i) {
    const size_t keyLen = keyLength();
    const std::string key = RandomBytes(rng, keyLen), iv = RandomBytes(rng, b);
    const std::string pt = RandomBytes(rng, b * (rng() % maxBlocks));
    const std::string expect = OracleCBC<CIPHER>(key, iv, pt);

    KeyCipher(c, cmCBCx, key, iv);
    std::string out = CryptAll(c, true, pt);
    ASSERT_EQ(ToHex(out), ToHex(expect)) << label << " case " << i;
    KeyCipher(c, cmCBCx, key, iv);
    c.Decode(out.data(), out.data(), static_cast<int32_t>(out.size()));
    ASSERT_EQ(out, pt) << label << " case " << i;
  }
}

// Encrypts one block of the model's block size.
using BlockFn = std::function<std::string(const std::string&)>;

template <class CIPHER>
BlockFn OracleBlock(const std::string& key) {
  auto e = std::make_shared<typename CIPHER::Encryption>(BytePtr(key), key.size());
  return [e](const std::string& in) {
    std::string out(in.size(), '\0');
    e->ProcessBlock(BytePtr(in), BytePtr(out));
    return out;
  };
}

// Encoding of one whole message in `mode`, written unit by unit from the
// chaining rules, starting from the register F (the vector).
inline std::string ModelEncode(TCipherMode mode, const BlockFn& E, std::string F, const std::string& P) {
  const size_t b = F.size();
  std::string C(P.size(), '\0');
  auto byteRule = [&](TCipherMode m, size_t from) {
    for (size_t i = from; i < P.size(); ++i) {
      const std::string K = E(F);
      const char c = static_cast<char>(P[i] ^ K[0]);
      const char last = F[b - 1];
      F.erase(0, 1);
      F.push_back(last);  // shifting keeps the last byte until it is overwritten
      if (m == cmCFB8) F[b - 1] = c;
      if (m == cmOFB8) F[b - 1] = K[0];
      if (m == cmCFS8) F[b - 1] = static_cast<char>(F[b - 1] ^ c);
      C[i] = c;
    }
  };
  auto xorInto = [](std::string& dst, const std::string& src, size_t n) {
    for (size_t j = 0; j < n; ++j) dst[j] = static_cast<char>(dst[j] ^ src[j]);
  };
  const size_t whole = P.size() / b * b;
  switch (mode) {
    case cmCTSx:
    case cmCBCx:
      for (size_t pos = 0; pos < whole; pos += b) {
        std::string x = P.substr(pos, b);
        xorInto(x, F, b);
        const std::string c = E(x);
        C.replace(pos, b, c);
        if (mode == cmCTSx) {
          xorInto(F, c, b);
        } else {
          F = c;
        }
      }
      byteRule(mode == cmCTSx ? cmCFS8 : cmCFB8, whole);
      break;
    case cmCFB8:
    case cmOFB8:
    case cmCFS8: byteRule(mode, 0); break;
    case cmCFBx:
    case cmOFBx:
    case cmCFSx:
      for (size_t pos = 0; pos < P.size(); pos += b) {
        const size_t n = std::min(b, P.size() - pos);
        std::string K;
        if (mode == cmOFBx) {
          F = E(F);
          K = F;
        } else {
          K = E(F);
        }
        std::string c = P.substr(pos, n);
        xorInto(c, K, n);
        C.replace(pos, n, c);
        if (mode == cmCFBx) F.replace(0, n, c);
        if (mode == cmCFSx) xorInto(F, c, n);
      }
      break;
    case cmECBx:
      for (size_t pos = 0; pos < whole; pos += b) C.replace(pos, b, E(P.substr(pos, b)));
      break;
  }
  return C;
}

// The Rijndael code paths: tables, and AES instructions on one, two or
// four blocks at a time (the value).
enum class RijndaelCode { kTables = 0, kAESNI = 1, kVAES256 = 2, kVAES512 = 4 };
inline constexpr RijndaelCode kRijndaelCodes[] = {RijndaelCode::kTables, RijndaelCode::kAESNI, RijndaelCode::kVAES256,
                                                  RijndaelCode::kVAES512};

inline bool RijndaelCodeAvailable(RijndaelCode code) {
  return TCipher_Rijndael::WidestAvailable() >= static_cast<int32_t>(code);
}

inline const char* RijndaelCodeName(RijndaelCode code) {
  switch (code) {
    case RijndaelCode::kTables: return "Tables";
    case RijndaelCode::kAESNI: return "AESNI";
    case RijndaelCode::kVAES256: return "VAES256";
    case RijndaelCode::kVAES512: return "VAES512";
  }
  return "";
}

// Selects the Rijndael code path for the lifetime of the object; `hardware`
// means the widest the processor has.
class RijndaelPath {
 public:
  explicit RijndaelPath(RijndaelCode code)
      : hardware_(TCipher_Rijndael::HardwareEnabled()), width_(TCipher_Rijndael::WidthLimit()) {
    TCipher_Rijndael::SetHardwareEnabled(code != RijndaelCode::kTables);
    TCipher_Rijndael::SetWidthLimit(static_cast<int32_t>(code));
  }
  explicit RijndaelPath(bool hardware) : RijndaelPath(hardware ? RijndaelCode::kVAES512 : RijndaelCode::kTables) {}
  ~RijndaelPath() {
    TCipher_Rijndael::SetHardwareEnabled(hardware_);
    TCipher_Rijndael::SetWidthLimit(width_);
  }
  RijndaelPath(const RijndaelPath&) = delete;
  RijndaelPath& operator=(const RijndaelPath&) = delete;

 private:
  bool hardware_;
  int32_t width_;
};

inline const TCipherMode kAllModes[] = {cmCTSx, cmCBCx, cmCFB8, cmCFBx, cmOFB8, cmOFBx, cmCFS8, cmCFSx, cmECBx};

}  // namespace qlv::testing
