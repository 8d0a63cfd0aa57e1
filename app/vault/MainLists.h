// The statements behind the main window's lists and commands. Every one of
// them names the account it works for, so that no statement built for one
// account can read or change another's rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {
class TQLVQuery;
}

namespace qlv::vault {

using TSqlLines = std::vector<std::u16string>;

// Closes `query` and gives it `lines`; OpenSql opens it then, ExecSql runs
// it and answers the rows it changed.
void SetSql(TQLVQuery& query, const TSqlLines& lines);
void OpenSql(TQLVQuery& query, const TSqlLines& lines);
int32_t ExecSql(TQLVQuery& query, const TSqlLines& lines);

// The test that a row still holds, in `columns`, what the current record
// of `row` holds: one line per column, each beginning with "AND ", to
// follow a WHERE. A change made meanwhile (by another window or program)
// makes the statement miss the row.
TSqlLines StillHoldsSql(TQLVQuery& row, std::span<const char* const> columns);

// A column of one of the main window's grids.
struct TGridColumn {
  const char16_t* Field;
  int32_t Width;
  bool Sortable;
  bool Visible = true;
};

// The entry grid: description, second description, category, notes, web
// address.
std::span<const TGridColumn> EntryGridColumns();
// The category grid: the hidden key, the name, the creation date.
std::span<const TGridColumn> CategoryGridColumns();

// `stored` when it names a sortable column of `columns` (any case; the
// column's own spelling is answered), else empty: a stored order never
// brings its own SQL into a statement.
std::u16string CheckedSortColumn(std::u16string_view stored, std::span<const TGridColumn> columns);

// The category list beside the entry grid: by name (order 0) or creation
// date (1), ascending or descending; any other order is unordered.
TSqlLines CategoryListSql(std::u16string_view user, int32_t order, bool descending);
// The entry grid for one category (blank: all of the account's entries).
// `sortColumn` must be checked already; blank gives no order.
TSqlLines EntryListSql(std::u16string_view user, std::u16string_view category, std::u16string_view sortColumn,
                       bool ascending);
// The category grid.
TSqlLines CategoryGridSql(std::u16string_view user, std::u16string_view sortColumn, bool ascending);
// The account's expiring entries, soonest first: the reminder check counts
// only those with days of notice (`withNotice`), the reminder list shows
// every one that is due.
TSqlLines ReminderSql(std::u16string_view user, bool withNotice);

TSqlLines DeleteEntrySql(std::u16string_view user, std::u16string_view entry);
TSqlLines DeleteCategorySql(std::u16string_view user, std::u16string_view category);
// Takes the account's entries out of `category`: they keep no category.
TSqlLines ReleaseEntriesSql(std::u16string_view user, std::u16string_view category);

// The category editor: the duplicate test (a name of the account in any
// case; with `mobile`, also a mobile-phone category of the account), a new
// category created on `isoDate` ("YYYY-MM-DD"), and a rename.
TSqlLines DuplicateCategorySql(std::u16string_view user, std::u16string_view name, bool mobile);
TSqlLines InsertCategorySql(std::u16string_view user, std::u16string_view key, std::u16string_view name,
                            std::u16string_view isoDate, bool mobile);
// With `unchanged` (StillHoldsSql), the rename misses a category changed
// since.
TSqlLines RenameCategorySql(std::u16string_view user, std::u16string_view category, std::u16string_view name,
                            const TSqlLines& unchanged = {});
// The category `category` of `user`, when it is there.
TSqlLines CategoryRowSql(std::u16string_view user, std::u16string_view category);

}  // namespace qlv::vault
