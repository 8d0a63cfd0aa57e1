// The process-wide encryption-in-use flag, the wipes that depend on it, and
// the one fill every wipe of the engine is made with.
//
// While the flag is set, encrypted data is being handled in this process:
// buffers are zero-filled and secret texts overwritten before their memory
// goes back, and temporary files created from then on are encrypted. The
// flag is False at start-up. Buffer encryption with a cipher sets it; opening
// a database sets it to whether that database has a cipher, except that it
// stays set while any database with a cipher is still open (otherwise opening
// a plain database next to an encrypted one would let the encrypted one's
// temporary data go to disk in clear).
//
// All functions are thread-safe. A reader may see a value another thread is
// about to change; readers only decide whether to wipe or encrypt, so a stale
// value never corrupts data.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qlv {

bool EncryptionInUse() noexcept;

// Setting True always takes effect. Setting False is ignored while a database
// with a cipher is open.
void SetEncryptionInUse(bool value) noexcept;

// A database file passed its password check and is now open. With a cipher
// the flag is set and the database is counted; without one the flag is
// cleared unless a counted database is still open.
void DatabaseFileOpened(bool hasCipher) noexcept;

// A database file opened by DatabaseFileOpened was closed. Closing never
// clears the flag by itself; it only lets a later plain open clear it.
void DatabaseFileClosed(bool hasCipher) noexcept;

// Number of databases with a cipher open now.
int32_t EncryptedDatabasesOpen() noexcept;

// Whether a wipe with this `onlyWhenEncrypted` argument overwrites now: for
// containers that release their own texts and must follow the same rule.
bool WipeApplies(bool onlyWhenEncrypted) noexcept;

// Overwrites every character byte of `s` with 0xFF, unless
// `onlyWhenEncrypted` is set and the flag is clear, then releases the
// string's memory; `s` is empty afterwards either way.
void WipeAnsiString(std::string& s, bool onlyWhenEncrypted);
void WipeWideString(std::u16string& s, bool onlyWhenEncrypted);

// Zero-fills `buffer` when the flag is set; leaves it alone otherwise. For
// value, record, page and stream buffers just before they are released.
void ZeroFillIfEncrypted(std::span<uint8_t> buffer) noexcept;

// Fills `size` bytes at `p` with `value` in a way the compiler may not drop
// as a dead store before a release. Whether to wipe at all is the caller's
// decision (WipeApplies, EncryptionInUse); nothing happens for a null `p`.
void SecureFill(void* p, uint8_t value, size_t size) noexcept;

}  // namespace qlv
