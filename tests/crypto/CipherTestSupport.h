// Helpers shared by the cipher tests: running a cipher over a whole message,
// Crypto++ as an independent oracle for the standard modes, a plain model
// of every chaining mode of the engine built on an oracle block function,
// and a switch between the two Rijndael code paths.
#pragma once

#include <cryptopp/modes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/crypto/CipherRijndael.h"
#include "engine/crypto/CryptCipher.h"

namespace qlv::testing {

// The protected block routines of a cipher class, opened for tests.
template <class C>
class OpenCipher : public C {
 public:
  using C::DecodeBlock;
  using C::EncodeBlock;
};

inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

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

// Crypto++ standard modes (encryption direction).
template <class CIPHER>
std::string OracleECB(const std::string& key, const std::string& pt) {
  typename CryptoPP::ECB_Mode<CIPHER>::Encryption e(Bytes(key), key.size());
  std::string out(pt.size(), '\0');
  e.ProcessData(Bytes(out), Bytes(pt), pt.size());
  return out;
}

template <class CIPHER>
std::string OracleCBC(const std::string& key, const std::string& iv, const std::string& pt) {
  typename CryptoPP::CBC_Mode<CIPHER>::Encryption e(Bytes(key), key.size(), Bytes(iv));
  std::string out(pt.size(), '\0');
  e.ProcessData(Bytes(out), Bytes(pt), pt.size());
  return out;
}

template <class CIPHER>
std::string OracleCFB(const std::string& key, const std::string& iv, const std::string& pt, int feedback) {
  typename CryptoPP::CFB_Mode<CIPHER>::Encryption e(Bytes(key), key.size(), Bytes(iv), feedback);
  std::string out(pt.size(), '\0');
  e.ProcessData(Bytes(out), Bytes(pt), pt.size());
  return out;
}

template <class CIPHER>
std::string OracleOFB(const std::string& key, const std::string& iv, const std::string& pt) {
  typename CryptoPP::OFB_Mode<CIPHER>::Encryption e(Bytes(key), key.size(), Bytes(iv));
  std::string out(pt.size(), '\0');
  e.ProcessData(Bytes(out), Bytes(pt), pt.size());
  return out;
}

// Encrypts one block of the model's block size.
using BlockFn = std::function<std::string(const std::string&)>;

template <class CIPHER>
BlockFn OracleBlock(const std::string& key) {
  auto e = std::make_shared<typename CIPHER::Encryption>(Bytes(key), key.size());
  return [e](const std::string& in) {
    std::string out(in.size(), '\0');
    e->ProcessBlock(Bytes(in), Bytes(out));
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
    case cmCFS8:
      byteRule(mode, 0);
      break;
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

// Selects the Rijndael code path for the lifetime of the object.
class RijndaelPath {
 public:
  explicit RijndaelPath(bool hardware) : previous_(TCipher_Rijndael::HardwareEnabled()) {
    TCipher_Rijndael::SetHardwareEnabled(hardware);
  }
  ~RijndaelPath() { TCipher_Rijndael::SetHardwareEnabled(previous_); }
  RijndaelPath(const RijndaelPath&) = delete;
  RijndaelPath& operator=(const RijndaelPath&) = delete;

 private:
  bool previous_;
};

inline const TCipherMode kAllModes[] = {cmCTSx, cmCBCx, cmCFB8, cmCFBx, cmOFB8,
                                        cmOFBx, cmCFS8, cmCFSx, cmECBx};

}  // namespace qlv::testing
