// An independent model of page encryption built on Crypto++'s raw block
// ciphers: the password digest, the key each cipher takes, the starting
// vector E_K(FF..FF) and the engine's chaining (C := E(P xor F); F := F xor C
// with a byte-wise feedback-xor tail). The multi-block DES forms are built
// here from single DES with their word exchanges.
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/crypto/CryptCipher.h"
#include "engine/crypto/QLVCryptoInfo.h"

namespace qlv::testing {

using Bytes = std::vector<uint8_t>;

// The settings of a cipher keyed by a password.
inline TQLVCryptoInfo PasswordInfo(uint8_t algorithm, uint8_t mode, std::string password) {
  TQLVCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  info.Password = std::move(password);
  return info;
}

inline Bytes ModelDigest(uint8_t algorithm, const std::string& password) {
  const auto* p = reinterpret_cast<const CryptoPP::byte*>(password.data());
  if (algorithm == 1 || algorithm == 4) {
    Bytes d(CryptoPP::RIPEMD128::DIGESTSIZE);
    CryptoPP::RIPEMD128().CalculateDigest(d.data(), p, password.size());
    return d;
  }
  Bytes d(CryptoPP::RIPEMD256::DIGESTSIZE);
  CryptoPP::RIPEMD256().CalculateDigest(d.data(), p, password.size());
  return d;
}

// One block cipher: encrypt and decrypt of `size` bytes in place.
struct ModelCipher {
  size_t size = 0;
  std::function<void(uint8_t*)> encrypt;
  std::function<void(uint8_t*)> decrypt;
};

inline Bytes Resized(Bytes key, size_t n) {
  key.resize(n, 0);
  return key;
}

template <class Cipher>
ModelCipher RawCipher(const Bytes& key) {
  auto e = std::make_shared<typename Cipher::Encryption>(key.data(), key.size());
  auto d = std::make_shared<typename Cipher::Decryption>(key.data(), key.size());
  return {Cipher::BLOCKSIZE, [e](uint8_t* b) { e->ProcessBlock(b); }, [d](uint8_t* b) { d->ProcessBlock(b); }};
}

inline void SwapWords(uint8_t* b, int i, int j) { std::swap_ranges(b + 4 * i, b + 4 * i + 4, b + 4 * j); }

// Stages of single DES over `parts` 8-byte halves, with the word exchanges
// between stages (W1/W2 for 16-byte blocks, W1/W2 then W3/W4 for 24).
inline ModelCipher WideDes(const Bytes& key, int parts, bool threeKeys) {
  auto k = [&](int i) { return Bytes(key.begin() + 8 * i, key.begin() + 8 * i + 8); };
  const Bytes k1 = k(0), k2 = k(1), k3 = threeKeys ? k(2) : k(0);
  using E = CryptoPP::DES::Encryption;
  using D = CryptoPP::DES::Decryption;
  auto e1 = std::make_shared<E>(k1.data(), 8), e2 = std::make_shared<E>(k2.data(), 8),
       e3 = std::make_shared<E>(k3.data(), 8);
  auto d1 = std::make_shared<D>(k1.data(), 8), d2 = std::make_shared<D>(k2.data(), 8),
       d3 = std::make_shared<D>(k3.data(), 8);
  auto exchange = [parts](uint8_t* b) {
    SwapWords(b, 1, 2);
    if (parts == 3) SwapWords(b, 3, 4);
  };
  auto stage = [parts](CryptoPP::BlockTransformation& t, uint8_t* b) {
    for (int p = 0; p < parts; ++p) t.ProcessBlock(b + 8 * p);
  };
  ModelCipher c;
  c.size = static_cast<size_t>(8 * parts);
  c.encrypt = [=](uint8_t* b) {
    stage(*e1, b);
    exchange(b);
    stage(*d2, b);
    exchange(b);
    stage(*e3, b);
  };
  c.decrypt = [=](uint8_t* b) {
    stage(*d3, b);
    exchange(b);
    stage(*e2, b);
    exchange(b);
    stage(*d1, b);
  };
  return c;
}

inline size_t AesKeyLength(size_t n) { return n <= 16 ? 16 : n <= 24 ? 24 : 32; }

// The cipher of an algorithm number keyed as the engine keys it.
inline ModelCipher ModelFor(uint8_t algorithm, const Bytes& key) {
  switch (algorithm) {
    case 1:
    case 2: return RawCipher<CryptoPP::AES>(Resized(key, AesKeyLength(key.size())));
    case 3: return RawCipher<CryptoPP::Blowfish>(Resized(key, std::min<size_t>(key.size(), 56)));
    case 4:
    case 5: return RawCipher<CryptoPP::Twofish>(Resized(key, AesKeyLength(key.size())));
    case 6: return RawCipher<CryptoPP::Square>(Resized(key, 16));
    case 7: return RawCipher<CryptoPP::DES>(Resized(key, 8));
    case 8: return RawCipher<CryptoPP::DES_EDE2>(Resized(key, 16));
    case 9: return WideDes(Resized(key, 16), 2, false);
    case 10: return RawCipher<CryptoPP::DES_EDE3>(Resized(key, 24));
    case 11: return WideDes(Resized(key, 24), 2, true);
    case 12: return WideDes(Resized(key, 24), 3, true);
  }
  return {};
}

inline Bytes ModelStartVector(const ModelCipher& c) {
  Bytes iv(c.size, 0xFF);
  c.encrypt(iv.data());
  return iv;
}

// Every chaining mode of the engine, unit by unit from its rules, carrying
// the register `f`, the key stream `k` of the current unit and the place
// `index` in it between calls: CFBx, OFBx and CFSx go on where the last call
// stopped (a full block counts as 0); CTSx and CBCx run a byte-wise tail
// (CFS8 and CFB8 rules); ECB takes whole blocks only.
struct ModelChain {
  const ModelCipher& c;
  TCipherMode mode;
  Bytes f;
  Bytes k = {};
  size_t index = 0;

  Bytes Encrypt(Bytes data) {
    const size_t b = c.size;
    auto byteRule = [&](TCipherMode m, size_t from) {
      for (size_t i = from; i < data.size(); ++i) {
        Bytes e = f;
        c.encrypt(e.data());
        data[i] ^= e[0];
        const uint8_t last = f[b - 1];
        std::copy(f.begin() + 1, f.end(), f.begin());
        f[b - 1] = m == cmCFB8 ? data[i] : m == cmOFB8 ? e[0] : static_cast<uint8_t>(last ^ data[i]);
      }
    };
    const size_t whole = data.size() / b * b;
    switch (mode) {
      case cmCTSx:
      case cmCBCx:
        for (size_t pos = 0; pos < whole; pos += b) {
          for (size_t i = 0; i < b; ++i) data[pos + i] ^= f[i];
          c.encrypt(&data[pos]);
          for (size_t i = 0; i < b; ++i) f[i] = mode == cmCTSx ? f[i] ^ data[pos + i] : data[pos + i];
        }
        byteRule(mode == cmCTSx ? cmCFS8 : cmCFB8, whole);
        break;
      case cmCFB8:
      case cmOFB8:
      case cmCFS8: byteRule(mode, 0); break;
      case cmCFBx:
      case cmOFBx:
      case cmCFSx:
        for (size_t pos = 0; pos < data.size(); ++pos) {
          if (index == 0) {
            if (mode == cmOFBx) {
              c.encrypt(f.data());
              k = f;
            } else {
              k = f;
              c.encrypt(k.data());
            }
          }
          data[pos] ^= k[index];
          if (mode == cmCFBx) f[index] = data[pos];
          if (mode == cmCFSx) f[index] ^= data[pos];
          index = (index + 1) % b;
        }
        break;
      case cmECBx:
        for (size_t pos = 0; pos < whole; pos += b) c.encrypt(&data[pos]);
        break;
    }
    return data;
  }
};

// The engine's page chaining (CTS, with the byte-wise feedback-xor tail)
// over one whole buffer from the register `f`.
inline Bytes ModelEncryptCTS(const ModelCipher& c, Bytes f, Bytes data) {
  ModelChain chain{c, cmCTSx, std::move(f)};
  return chain.Encrypt(std::move(data));
}

}  // namespace qlv::testing
