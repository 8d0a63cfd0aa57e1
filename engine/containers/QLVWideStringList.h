// The engine's list of wide-character lines: a query's SQL text, operator
// field lists, view and function name lists, texts saved into backups.
//
// Unlike a plain string list it
//   - guards itself with a reader/writer lock: reading operations take the
//     read lock, changing ones the write lock (waits end with 12362 / 12363);
//   - tells its owner about every change through OnChange, called on the
//     changing thread after the lock is released, also when the change
//     failed;
//   - remembers whether some line needs more than the 8-bit code page
//     (Unicode), which decides the form SaveToStream writes;
//   - overwrites every line it releases with 0xFF bytes while the
//     encryption-in-use flag is set, so SQL text holding passwords does not
//     linger in freed memory.
//
// Stream form (SaveToStream / LoadFromStream): no count of its own, the list
// takes the rest of the stream. The text form is every line followed by
// CR LF.
//
//   form      offset  width   content
//   Unicode   0       2       FF FE
//             2       2k      the text form in UTF-16LE without its final
//                             CR LF, kept when the last line is empty
//                             (k code units)
//   8-bit     0       n       the text form in Windows-1252, final CR LF
//                             included
//
// The Unicode form is written when some line needs it, and also when the
// 8-bit bytes would begin with FF FE; so every list loads back equal.
// A load reads FF FE followed by an even number of bytes as Unicode and
// anything else as 8-bit text; it refuses a rest above 2 GB (11949) before
// allocating it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVReadWriteThreadSync;

class TQLVWideStringList {
 public:
  using TNotifyEvent = std::function<void(TQLVWideStringList& sender)>;

  // Every list of the engine is created with (0, 10, 100).
  explicit TQLVWideStringList(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 100);
  virtual ~TQLVWideStringList();
  TQLVWideStringList(const TQLVWideStringList&) = delete;
  TQLVWideStringList& operator=(const TQLVWideStringList&) = delete;

  // Operations marked (notifies) call OnChange when they end.

  // (notifies) Empties the list; Unicode stays as it was.
  void Clear();
  // (notifies) Appends and answers the index; with `addIfNotExists` an equal
  // line (exact comparison) already there adds nothing and answers -1.
  int32_t Add(std::u16string_view value, bool addIfNotExists = false);
  int32_t IndexOf(std::u16string_view value) const;
  // "" for an index outside 0..Count-1.
  std::u16string GetStrings(int32_t index) const;
  // (notifies) An index outside 0..Count-1 changes nothing.
  void SetStrings(int32_t index, std::u16string_view value);
  std::u16string GetText() const;
  // (notifies) Lines end at CR, LF, CR LF or NUL; a break at the very end
  // adds no empty line. Unicode is recomputed from `value`.
  void SetText(std::u16string_view value);
  // (notifies) Copies of the source's lines; null raises 11947.
  void Assign(const TQLVWideStringList* source);
  // (notifies) From a platform string list (Windows-1252 lines).
  void Assign(const std::vector<std::string>* source);
  // Case-insensitive locale order; 12130 when a partition makes no
  // progress. Does not notify.
  void Sort();
  // (notifies) Replaces the lines by the rest of `stream` (read code 11949).
  void LoadFromStream(TStream& stream);
  // Write codes: 11950 byte-order mark, 11951 UTF-16 text, 11953 8-bit text.
  void SaveToStream(TStream& stream);
  // Appends every line, in Windows-1252, to `destination`; null raises
  // 12110.
  void ExportToTstrings(std::vector<std::string>* destination) const;

  // The list's own lock, for callers that need several operations to see
  // one state. The holder of the write lock may still use every operation.
  void Lock(bool exclusive) const;
  void Unlock() const;

  // Pre-sizes or truncates without lock or notification (wipes what it
  // releases).
  void SetSize(int32_t newSize);

  int32_t Count() const { return FItemCount; }
  bool Unicode() const { return FUnicode; }
  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent event) { FOnChange = std::move(event); }

  // Whether `text` holds a character the 8-bit form cannot carry.
  static bool NeedsUnicode(std::u16string_view text);

 private:
  friend class TQLVWideStringListTestPeer;
  using Line = std::unique_ptr<std::u16string>;

  std::u16string TextLocked() const;
  void AppendLocked(std::u16string_view value);
  void SetTextLocked(std::u16string_view value);
  void Notify();
  static void WipeLine(Line& line);

  // Lines live behind pointers so that growing the array never copies
  // their characters to memory that is then freed unwiped.
  std::vector<Line> FItems;  // its size is the capacity
  int32_t FItemCount = 0;
  int32_t FAllocBy;
  int32_t FdeAllocBy;
  int32_t FMaxAllocBy;
  TNotifyEvent FOnChange;
  bool FUnicode = false;
  std::unique_ptr<TQLVReadWriteThreadSync> FThreadSync;
};

}  // namespace qlv
