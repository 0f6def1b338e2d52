// The table of findings, and the report that tells them.
#include "report.h"

#include <cstdlib>
#include <cstring>

#include "installer_rules.h"
#include "messages.h"

namespace support_pack_check {

namespace {

// Where a finding is told: on a line of its own about the figure list or the pack list, or at
// a line of the pack list.
enum place { on_figure_list, on_pack_list, on_line };

// A finding's row: its weight, its place and its words. In the words, {0} to {4} stand for the
// numbers of its details, {0 word} for the number and the word after it, made plural but for 1,
// {name} for their name and {pack list} for the pack list's name. A regular figure list's
// standing takes as its name who may append to it: " you may append to" where the system
// answers for it, " on a share" where a share's server alone decides (and its own row says so).
struct finding_row {
    // Has to equal the row's index in the table, which is what lets row_of index instead of
    // search.
    finding name;
    // What the finding does to the exit status through raise, and the first thing end sorts by
    // after the standing.
    exit_status weight;
    // Picks the words a told line begins with, and orders findings of equal weight in the
    // summed-up report.
    place where;
    // Each { needs its }: add_words looks for the closing one without a test for its absence.
    const char* words;
};

// The order of the rows is the order of the enum, and it carries meaning: is_standing takes all up
// to figure_list_end_unknown as the figure list's standing, and a kind of findings is kept at
// whichever of its rows comes first here. Rows of one kind need the same weight and place, since
// end sorts the whole kind by that first row.
constexpr finding_row rows[] = {
    {finding::figure_list_missing, as_written, on_figure_list, "missing; an install creates it"},
    {finding::figure_list_cannot_be_made, nothing_or_unknown, on_figure_list,
     "missing, and its folder takes no new file: an install appends nothing"},
    {finding::figure_list_link_to_missing, as_written, on_figure_list,
     "a symbolic link to a file that is missing; an install creates that file"},
    {finding::figure_list_link_to_missing_cannot_be_made, nothing_or_unknown, on_figure_list,
     "a symbolic link to a file that is missing, in a folder that takes no new file or is not there: an "
     "install appends nothing"},
    {finding::figure_list_link_to_missing_unknown, nothing_or_unknown, on_figure_list,
     "a symbolic link to a file that is missing; where an install would make it cannot be told here"},
    {finding::figure_list_missing_on_share, nothing_or_unknown, on_figure_list,
     "missing, in a folder on a share: whether an install may make it there is for the share's server to "
     "decide, which the check cannot ask without writing"},
    {finding::figure_list_link_to_missing_on_share, nothing_or_unknown, on_figure_list,
     "a symbolic link to a file that is missing, in a folder on a share: whether an install may make that "
     "file is for the share's server to decide, which the check cannot ask without writing"},
    {finding::figure_list_link_loop, nothing_or_unknown, on_figure_list,
     "a loop of symbolic links (or a chain longer than the system follows): an install appends nothing"},
    {finding::figure_list_not_regular, nothing_or_unknown, on_figure_list,
     "not a regular file: an install appends nothing"},
    {finding::figure_list_read_only, nothing_or_unknown, on_figure_list,
     "you may not append to it: an install appends nothing"},
    {finding::figure_list_empty, as_written, on_figure_list, "a regular file{name}, empty"},
    {finding::figure_list_ends_well, as_written, on_figure_list,
     "a regular file{name}, ending with a line end"},
    {finding::figure_list_ends_cut, as_written, on_figure_list,
     "a regular file{name}, but its last line has no line end: an install ends it with CR LF "
     "before the pack's first line"},
    {finding::figure_list_ends_with_cr, as_written, on_figure_list,
     "a regular file{name}, but its last line ends with a CR alone: an install puts an LF after "
     "it before the pack's first line"},
    {finding::figure_list_end_unknown, nothing_or_unknown, on_figure_list,
     "a regular file{name}, but how it ends cannot be read"},
    {finding::figure_list_rights_on_share, nothing_or_unknown, on_figure_list,
     "whether you may append to it is for the share's server to decide, which the check cannot ask without "
     "writing: an install may append nothing"},

    {finding::figure_list_utf16_mark, nothing_or_unknown, on_figure_list,
     "UTF-16 (as Notepad's \"Unicode\" saves it): an install appends nothing to it; save the figure list as "
     "UTF-8 (or in the collection's 8-bit encoding) first"},
    {finding::figure_list_utf16, changed, on_figure_list,
     "UTF-16 without a byte-order mark: an install appends its lines in 8-bit bytes, which no program then "
     "reads together with the rest; save the figure list as UTF-8 (or in the collection's 8-bit encoding) "
     "first"},
    {finding::figure_list_zero_bytes, as_written, on_figure_list,
     "it holds {0 zero byte} already, the first on its line {1} (left by a crash?): an install keeps them "
     "and appends after them"},
    {finding::figure_list_mark_inside, as_written, on_figure_list,
     "it holds a UTF-8 byte-order mark on its line {0}, not at its start (files joined?): that line begins "
     "with three invisible bytes; an install keeps them"},
    {finding::figure_list_lone_cr, as_written, on_figure_list,
     "it holds {0 CR} alone between lines already, the first on its line {1} (old Mac line ends): an install "
     "keeps them"},
    {finding::figure_list_other_encoding, as_written, on_figure_list,
     "UTF-8, but its line {0} is not: it is in another encoding; an install keeps it"},
    {finding::figure_list_other_encoding_lines, as_written, on_figure_list,
     "UTF-8, but its line {0} and {1 more line} are not: they are in another encoding; an install keeps "
     "them"},
    {finding::figure_list_changed, nothing_or_unknown, on_figure_list,
     "its size changed while the check read it (an install or an editor at work?): what is told of it may "
     "not hold; run the check again"},
    {finding::figure_list_install_at_work, nothing_or_unknown, on_figure_list,
     "an install is at work on it now (it holds the figure list's lock): what is told of it may not hold "
     "once that install ends; run the check again then"},
    {finding::installed_already, changed, on_figure_list,
     "it holds the line an install appends already, as its line {0}: an install adds it again"},
    {finding::installed_already_lines, changed, on_figure_list,
     "it holds the {1} lines an install appends already, as its lines {0} to {2}: an install adds them "
     "again"},
    {finding::installed_already_again, changed, on_figure_list,
     "it holds the line an install appends already, as its line {0}, and {3 more time} after it, the last "
     "as its line {4}: an install adds it again"},
    {finding::installed_already_lines_again, changed, on_figure_list,
     "it holds the {1} lines an install appends already, as its lines {0} to {2}, and {3 more time} after "
     "them, the last from its line {4}: an install adds them again"},
    {finding::install_cut_short, changed, on_figure_list,
     "its last line, line {0}, is the first line of this pack (an install cut short?): an install adds it "
     "again"},
    {finding::install_cut_short_lines, changed, on_figure_list,
     "its lines {0} to {1} are the first {2} lines of this pack (an install cut short?): an install adds "
     "them "
     "all again"},

    {finding::no_pack_list, nothing_or_unknown, on_pack_list,
     "no {pack list} in this folder (the wrong folder?): an install appends nothing, and makes an empty "
     "figure list one folder up when there is none"},
    {finding::pack_list_name_case_missing, nothing_or_unknown, on_pack_list,
     "no {pack list}, but {name}, which differs from it only in the case of its letters: an install needs "
     "the name exactly as {pack list}, and here the case of letters matters, so it appends nothing, and "
     "makes an empty figure list one folder up when there is none; rename the file"},
    {finding::pack_list_is_a_link, nothing_or_unknown, on_pack_list,
     "a symbolic link: an install refuses it"},
    {finding::pack_list_not_regular, nothing_or_unknown, on_pack_list,
     "not a regular file: an install refuses it"},
    {finding::pack_list_unreadable, nothing_or_unknown, on_pack_list,
     "it cannot be read: an install appends nothing"},
    {finding::pack_list_is_figure_list, nothing_or_unknown, on_pack_list,
     "it is the figure list itself: an install appends nothing"},
    {finding::utf16_mark, nothing_or_unknown, on_pack_list,
     "UTF-16, with a byte-order mark (as Notepad's \"Unicode\" saves it): an install refuses it; save it as "
     "UTF-8"},
    {finding::no_lines, nothing_or_unknown, on_pack_list, "it holds no line: an install appends nothing"},

    {finding::pack_list_name_case_opens, changed, on_pack_list,
     "named {name}: an install here takes it, as this file system ignores the case of letters, but where "
     "the case matters (most Linux file systems) an install needs the name exactly as {pack list} and "
     "appends nothing from this pack; rename the file"},
    {finding::utf8_mark, as_written, on_pack_list,
     "it begins with a UTF-8 byte-order mark (as Notepad saves UTF-8): an install drops it, and every line "
     "goes in as written"},
    {finding::utf16le_without_mark, changed, on_pack_list,
     "UTF-16 (little-endian) without a byte-order mark: an install cuts every line at its first zero byte; "
     "save it as UTF-8"},
    {finding::utf16be_without_mark, changed, on_pack_list,
     "UTF-16 (big-endian) without a byte-order mark: an install cuts every line at its first zero byte; save "
     "it as UTF-8"},
    {finding::mark_inside, changed, on_line,
     "a UTF-8 byte-order mark inside the pack list (files joined?): the entry keeps its three invisible "
     "bytes and matches no figure; remove them"},
    {finding::control_bytes, changed, on_line,
     "control bytes ({name}) that no figure entry holds: an install keeps them in the entry; remove them"},
    {finding::control_bytes_escape, changed, on_line,
     "control bytes ({name}) that no figure entry holds: ESC begins ISO-2022 text (such as ISO-2022-JP "
     "mail); save the pack list as UTF-8"},
    {finding::zero_byte, changed, on_line,
     "a zero byte: the line an install makes of it ends there, and it and the {0 byte} after it are left "
     "out"},
    {finding::zero_bytes, changed, on_line,
     "a zero byte in each of {1} of the lines an install makes of it: each ends at its zero byte, and the "
     "{0 byte} after them are left out"},
    {finding::end_of_text, changed, on_line,
     "0x1A (Ctrl+Z, an old end-of-file mark) ends the pack list for an install: it leaves out the {1 byte} "
     "after it, {0 line} of the file"},
    {finding::long_line, changed, on_line, "a line of {0} bytes (more than 253): installed as {1} lines"},
    {finding::long_line_split, changed, on_line,
     "a line of {0} bytes (more than 253): installed as {1} lines, one of the splits inside a UTF-8 "
     "character"},
    {finding::long_line_then_empty, changed, on_line,
     "a line of {0} bytes (more than 253): installed as {1} lines: its 254 bytes, then an empty line"},
    {finding::long_line_then_empty_split, changed, on_line,
     "a line of {0} bytes (more than 253): installed as {1} lines: its 254 bytes, then an empty line, one of "
     "the splits inside a UTF-8 character"},
    {finding::long_line_pieces_then_empty, changed, on_line,
     "a line of {0} bytes (more than 253): installed as {1} lines: {2} of 254 bytes, then an empty line"},
    {finding::long_line_pieces_then_empty_split, changed, on_line,
     "a line of {0} bytes (more than 253): installed as {1} lines: {2} of 254 bytes, then an empty line, one "
     "of the splits inside a UTF-8 character"},
    {finding::lone_cr, changed, on_line, "a CR not followed by LF: an install drops it"},
    {finding::lines_joined, changed, on_line,
     "a CR alone between lines (old Mac line ends): an install drops it, and {0} lines of the file become "
     "one line"},

    {finding::not_utf8, as_written, on_line, "bytes that are not UTF-8: installed as they are"},
    {finding::not_utf8_into_utf8, changed, on_line,
     "bytes that are not UTF-8, going into a figure list in UTF-8: an install puts two encodings into one "
     "list; save the pack list as UTF-8"},
    {finding::not_utf8_into_ascii, changed, on_line,
     "bytes that are not UTF-8, going into a figure list of ASCII alone, which reads as UTF-8: after an "
     "install it no longer does; save the pack list as UTF-8"},
    {finding::not_utf8_into_empty, changed, on_line,
     "bytes that are not UTF-8, going into an empty figure list: after an install it is not UTF-8, and packs "
     "in UTF-8 put a second encoding into it; save the pack list as UTF-8"},
    {finding::not_utf8_into_missing, changed, on_line,
     "bytes that are not UTF-8, going into the figure list that an install makes: it is then not UTF-8, and "
     "packs in UTF-8 put a second encoding into it; save the pack list as UTF-8"},
    {finding::utf8_into_other, changed, on_line,
     "characters in UTF-8, going into a figure list that is not UTF-8 (another encoding, such as Latin-1): "
     "an install puts two encodings into one list; save the pack list in the figure list's encoding"},
};

// Each finding's row stands at the finding's own place in the table.
constexpr std::size_t row_count = sizeof rows / sizeof rows[0];
// Evaluated while compiling, by the assertion below, so a row out of place stops the build rather
// than giving a finding another one's words.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < row_count; ++i) {
        if (static_cast<std::size_t>(rows[i].name) != i) return false;
    }
    return true;
}
// The count is taken from utf8_into_other, which therefore has to stay the last finding. One added
// after it without a row would still pass here, and row_of would then index past the table.
static_assert(rows_in_order() && row_count == static_cast<std::size_t>(finding::utf8_into_other) + 1,
              "one row for each finding, in the order of the findings");

// No bounds test: the assertion above is what guarantees a row for a finding.
const finding_row& row_of(finding f) { return rows[static_cast<std::size_t>(f)]; }

// The kinds of findings on lines that the summed-up report counts together, in the words of
// its line that says how many more lines have one: the long lines' rows are one kind, and so
// are the control bytes'. Each other finding on a line is a kind of its own; those told once
// (the encoding clash, 0x1A) have none.
const char* kind_of(finding f) {
    // raise compares the returned pointers, not the characters, to see whether two findings are of
    // one kind. Findings of a kind therefore have to share one return statement, and two kinds
    // need different words.
    switch (f) {
        case finding::mark_inside:
            return "with a byte-order mark inside";
        case finding::control_bytes:
        case finding::control_bytes_escape:
            return "with control bytes";
        case finding::zero_byte:
        case finding::zero_bytes:
            return "with a zero byte";
        // The variants differ only in how the pieces fall. With pieces of 254 bytes, a line of 300
        // gives long_line and one of 254 ended by LF gives long_line_then_empty, yet both count as
        // one kind.
        case finding::long_line:
        case finding::long_line_split:
        case finding::long_line_then_empty:
        case finding::long_line_then_empty_split:
        case finding::long_line_pieces_then_empty:
        case finding::long_line_pieces_then_empty_split:
            return "of more than 253 bytes";
        case finding::lone_cr:
            return "with a CR not followed by LF";
        case finding::lines_joined:
            return "with a CR alone between lines";
        case finding::not_utf8:
            return "with bytes that are not UTF-8";
        // A finding without a kind is kept at its own row. It must not be raised more than three
        // times in a summed-up report, because end would then need these words for its line about
        // the rest.
        default:
            return nullptr;
    }
}

// Adds a row's words to `to`, each placeholder replaced by what it stands for.
void add_words(text& to, const char* words, const finding_details& details) {
    // Start of the words not added yet. Only `words` is searched for placeholders, so a brace in a
    // name that was filled in is told as it is.
    const char* rest = words;
    for (const char* open = std::strchr(rest, '{'); open != nullptr; open = std::strchr(rest, '{')) {
        const char* const close = std::strchr(open, '}');
        to.add(rest, static_cast<std::size_t>(open - rest));
        // Characters between the braces: 1 for {0}, 6 for {0 byte}.
        const std::size_t length = static_cast<std::size_t>(close - open - 1);
        // The digit indexes details.numbers, so a row that needs a sixth number needs a larger
        // array and a wider range here.
        if (length >= 1 && open[1] >= '0' && open[1] <= '4') {
            const std::uint64_t number = details.numbers[open[1] - '0'];
            to.add(number);
            // More than a digit and a space: a word follows the number. For {0 byte} with the
            // number 3, the five characters " byte" are added after "3", then the s, which gives
            // "3 bytes".
            if (length > 2) {
                to.add(open + 2, length - 1);
                // Zero takes the plural too, as in "0 bytes". The plural is made by an s alone, so
                // the word in a row has to be one that allows it.
                if (number != 1) to.add('s');
            }
        } else if (std::strncmp(open + 1, "name", length) == 0) {
            to.add(details.name);
        } else {
            // Reached by {pack list}, but also by any other spelling: a mistyped placeholder shows
            // up as the pack list's name.
            to.add(support_pack::pack_list_path);
        }
        rest = close + 1;
    }
    // What follows the last placeholder, or all the words where there is none.
    to.add(rest);
}

// Adds a finding's line to `to`: its place, then its words.
void add_finding(text& to, finding f, const finding_details& details, std::uint64_t line) {
    // `line` is used only for findings on lines; for the two other places its value does not
    // matter.
    const finding_row& row = row_of(f);
    switch (row.where) {
        case on_figure_list:
            to.add("figure list: ");
            break;
        case on_pack_list:
            to.add("pack list: ");
            break;
        case on_line:
            to.add(support_pack::pack_list_path).add(':').add(line).add(": ");
            break;
    }
    add_words(to, row.words, details);
    // Rows hold no line end of their own; it is added here, so one finding is one line of the
    // report.
    to.add('\n');
}

// The standing of the figure list: told first, before any finding.
bool is_standing(finding f) { return f <= finding::figure_list_end_unknown; }

// How many lines of each kind the summed-up report tells.
constexpr std::size_t told_of_each_kind = 3;

}  // namespace

exit_status weight_of(finding f) { return row_of(f).weight; }

// What the summed-up report keeps of each finding: the first lines it stands on, with their
// details (the name copied), how many lines it stands on and the last of them. A kind of
// findings on lines is kept at the row of its first finding.
struct check_report::summary {
    // One told finding. It keeps its own `f` because the row it is stored at may belong to another
    // finding of the same kind.
    struct told {
        finding f;
        std::uint64_t line;
        // The name pointer in here still points at the raiser's memory and is not to be followed
        // later; `name` below holds the characters.
        finding_details details;
        // Holds 63 characters and the end; a longer name is cut. Six control bytes with
        // three-letter names, such as "0x1B ESC, 0x1C ...", take at most 58 characters and fit.
        char name[64];
    };
    struct kept {
        // Goes on past told_of_each_kind, so the difference is how many are only counted. It is
        // told as a number of lines, which holds as long as a kind is raised at most once for a
        // line.
        std::size_t count = 0;
        // The line of the latest raise, which is the highest one because the scan raises its
        // findings in the order of the lines.
        std::uint64_t last = 0;
        // Counts from 1 and differs between rows in use, so it settles the sort in end where all
        // else is equal.
        std::size_t order = 0;  // when its first was raised
        told first[told_of_each_kind];
    };
    // Same indexes as the table of findings, also called `rows`. Rows of a kind other than its
    // first stay at count 0.
    kept rows[row_count];
    std::size_t raised = 0;
};

check_report::check_report(output& to, output& err, bool every_line)
    : to_(to), err_(err), every_line_(every_line) {
    if (!every_line_) {
        // calloc gives null instead of throwing, and it runs no constructor: the struct starts as
        // zero bytes. Initial values in `kept` therefore have to stay zero, and an entry of
        // `first` is read only once raise has filled it.
        summary_ = static_cast<summary*>(std::calloc(1, sizeof(summary)));
        // Without room for it, every line is told as it is found.
        if (summary_ == nullptr) every_line_ = true;
    }
}

// Only frees; bytes still in the block are not passed on here, so a report has to be closed with
// end. A null summary_ is fine for free.
check_report::~check_report() { std::free(summary_); }

// Kept back, not written. When every line is told, start is the one place that writes waiting_, so
// head has to be called before it; the summed-up report writes waiting_ in end.
void check_report::head(const text& line) { waiting_.add(line); }

// To be called once: waiting_ is not cleared after it is written, and a second call would tell it
// again.
void check_report::start() {
    started_ = true;
    // Brings out the head lines along with the findings raised before now, in the order they came.
    // The summed-up report holds them until end.
    if (every_line_) put(waiting_);
}

void check_report::tell(finding f, const finding_details& details, std::uint64_t line) {
    // line_ is one buffer used again for each line; without clearing it the previous finding would
    // be told once more.
    line_.clear();
    add_finding(line_, f, details, line);
    // A finding raised before start queues behind the head lines, so that it is not told ahead of
    // them.
    if (every_line_ && !started_) {
        waiting_.add(line_);
    } else {
        put(line_);
    }
}

// Details are taken by reference and their name has to be a string, not null: its length is
// measured below.
void check_report::raise(finding f, const finding_details& details, std::uint64_t line) {
    // Done before the two ways of reporting part, so the exit status is the same whether lines are
    // summed up or told one by one.
    weigh(weight_of(f));
    // Past this point summary_ is not null: the constructor turns every_line_ on when it finds no
    // room for the summary.
    if (every_line_) return tell(f, details, line);
    // Kept at the row of the first finding of its kind.
    std::size_t at = static_cast<std::size_t>(f);
    // For control_bytes_escape this ends at the row of control_bytes. A row is found in any case,
    // because the finding's own row has the same kind.
    if (const char* const kind = kind_of(f); kind != nullptr) {
        for (std::size_t i = 0; i < row_count; ++i) {
            if (kind_of(rows[i].name) == kind) {
                at = i;
                break;
            }
        }
    }
    summary::kept& kept = summary_->rows[at];
    // Taken at the first raise of the kind only, so later ones do not move it in the report.
    if (kept.count == 0) kept.order = ++summary_->raised;
    if (kept.count < told_of_each_kind) {
        summary::told& told = kept.first[kept.count];
        // The finding itself and not `at`, so that a zero_bytes kept at the row of zero_byte is
        // told in its own words.
        told.f = f;
        told.line = line;
        told.details = details;
        // The characters are copied because the pointer does not last: the scan writes its control
        // byte names into one buffer, again for each line, and is gone by the time end tells them.
        const std::size_t length = std::strlen(details.name);
        const std::size_t fits = length < sizeof told.name ? length : sizeof told.name - 1;
        std::memcpy(told.name, details.name, fits);
        told.name[fits] = '\0';
    }
    // Raised after the entry is stored, since the old count is the entry's index.
    ++kept.count;
    kept.last = line;
}

void check_report::end(const text& line) {
    // Where every line is told the findings are out already, and only the closing line is left to
    // write.
    if (!every_line_) {
        put(waiting_);
        // The standing first; then the heaviest findings, and of one weight those on the
        // figure list, on the pack list, then on its lines, each kind in the order found.
        const auto before = [&](std::size_t a, std::size_t b) {
            // a and b are rows of the table; `rows` gives their fixed properties and
            // `summary_->rows` what was raised.
            const bool a_standing = is_standing(rows[a].name);
            const bool b_standing = is_standing(rows[b].name);
            if (a_standing != b_standing) return a_standing;
            if (rows[a].weight != rows[b].weight) return rows[a].weight > rows[b].weight;
            // Relies on the order of `place`: figure list, pack list, line.
            if (rows[a].where != rows[b].where) return rows[a].where < rows[b].where;
            return summary_->rows[a].order < summary_->rows[b].order;
        };
        bool done[row_count] = {};
        // Picks the foremost row not told yet, again and again, until none is left. The table is
        // small, and this needs no room beyond the flags.
        for (;;) {
            // row_count stands for "none found yet", as no row has that index.
            std::size_t next = row_count;
            for (std::size_t i = 0; i < row_count; ++i) {
                if (done[i] || summary_->rows[i].count == 0) continue;
                if (next == row_count || before(i, next)) next = i;
            }
            if (next == row_count) break;
            done[next] = true;
            const summary::kept& kept = summary_->rows[next];
            const std::size_t told = kept.count < told_of_each_kind ? kept.count : told_of_each_kind;
            for (std::size_t i = 0; i < told; ++i) {
                // A copy, so that its name pointer can be set to the characters stored beside it.
                // It lasts until the line has been put.
                summary::told copy = kept.first[i];
                copy.details.name = copy.name;
                line_.clear();
                add_finding(line_, copy.f, copy.details, copy.line);
                put(line_);
            }
            if (kept.count > told) {
                line_.clear();
                line_.add(support_pack::pack_list_path)
                    .add(": ")
                    .add(static_cast<std::uint64_t>(kept.count - told))
                    .add(kept.count - told == 1 ? " more line " : " more lines ")
                    .add(kind_of(rows[next].name))
                    .add(", the last of them line ")
                    .add(kept.last)
                    .add(" (--all lists each)\n");
                put(line_);
            }
        }
    }
    // Last in both forms of the report, after the findings.
    put(line);
    // Without this the tail of the report would stay in the block.
    pass_on();
}

void check_report::put(const text& line) {
    // A text that ran out of memory is not written in part: the line is dropped, and the exit
    // status says that the check cannot tell.
    if (line.failed()) {
        weigh(nothing_or_unknown);
        // What was told before goes out first, so the message on the error output comes after it.
        pass_on();
        err_.write(messages::out_of_memory, std::strlen(messages::out_of_memory));
        return;
    }
    // The block is emptied before a line that does not fit in its rest, which keeps the lines in
    // order and whole within one write.
    if (line.size() > sizeof block_ - filled_) pass_on();
    // Longer than the whole block: the test above has emptied it, so writing straight to the
    // output does not overtake anything.
    if (line.size() > sizeof block_) {
        to_.write(line.data(), line.size());
        return;
    }
    std::memcpy(block_ + filled_, line.data(), line.size());
    filled_ += line.size();
}

void check_report::pass_on() {
    // An empty block makes no write, so calling this more than once does no harm.
    if (filled_ > 0) to_.write(block_, filled_);
    filled_ = 0;
}

}  // namespace support_pack_check
