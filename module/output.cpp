// The table and JSON forms of a target's report.
#include "output.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <map>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "judgement.h"
#include "printer_mib.h"
#include "report.h"

namespace oxd_module {

namespace {

// Length of the valid UTF-8 sequence at `s` (1 to 4), or 0 when the bytes there are not one.
size_t utf8_length(const unsigned char* s, size_t left, uint32_t& code_point) {
    // Reads the first byte before looking at `left`, so the caller must have at least one byte;
    // each_character() calls it only while some remain.
    unsigned char c = s[0];
    if (c < 0x80) {
        code_point = c;
        return 1;
    }
    size_t n;
    uint32_t min;
    // C0 and C1 could only begin overlong forms, 80 to BF only continue a sequence, and F5 upwards
    // would pass the last code point, so none of them is accepted as a first byte.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80, code_point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, code_point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, code_point = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 to
        // 0x20AC.
        code_point = (code_point << 6) | (s[i] & 0x3F);
    }
    // The first byte cannot rule out everything: E0 80 80 is an overlong 0, ED A0 80 a surrogate,
    // and F4 90 80 80 is 0x110000, one beyond the end.
    if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return n;
}

// The range 0x80 to 0x9F matters as much as the one below 0x20: some terminals take 0x9B as the
// start of a control sequence, just like ESC [.
bool is_control(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Writes at most two bytes, so `c` must be below 0x800. terminal_text() passes it single Latin-1
// bytes: 0xE9 becomes C3 A9.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Walks `bytes` as characters: valid UTF-8 sequences whole, any other byte as its Latin-1
// character; `emit` gets each character's code point and its original bytes.
template <typename Emit>
void each_character(const std::string& bytes, Emit emit) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        uint32_t c = 0;
        size_t n = utf8_length(s, left, c);
        // A length of 0 is passed on to `emit` as the mark of a stray byte. Only that one byte is
        // consumed, so in E9 41 the E9 is taken alone and the 41 is still read as "A"; stepping by
        // at least 1 also makes the loop end.
        if (n == 0) {
            c = s[0];
            emit(c, s, size_t{0});
            n = 1;
        } else {
            emit(c, s, n);
        }
        s += n;
        left -= n;
    }
}

// Indexed by four bits at a time. Two digits are enough for both escapes, since control characters
// and stray bytes are at most 0xFF.
const char HEX[] = "0123456789abcdef";

}  // namespace

namespace {

// Printable ASCII that needs no escape, the common case: copied as it stands.
bool plain(const std::string& bytes, bool json) {
    // Read as unsigned char, so bytes from 0x80 up are not negative and fail the upper test. A
    // quote matters only in JSON, but a backslash begins an escape in both forms. An empty string
    // is plain.
    for (unsigned char c : bytes)
        if (c < 0x20 || c >= 0x7F || c == '\\' || (json && c == '"')) return false;
    return true;
}

}  // namespace

std::string json_text(const std::string& bytes) {
    if (plain(bytes, true)) return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    each_character(bytes, [&](uint32_t c, const unsigned char* s, size_t n) {
        // Both characters are ASCII, so they always arrive as whole sequences and never as stray
        // bytes.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (is_control(c) || n == 0) {
            // A control character, or a Latin-1 character that came as a byte of its own.
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else {
            out.append(reinterpret_cast<const char*>(s), n);
        }
    });
    return out;
}

std::string terminal_text(const std::string& bytes) {
    if (plain(bytes, false)) return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    each_character(bytes, [&](uint32_t c, const unsigned char* s, size_t n) {
        // The backslash is doubled so that an escape made here can be told from the same
        // characters sent by a device: ESC shows as \x1b, while a literal \x1b shows as \\x1b.
        if (c == '\\') {
            out += "\\\\";
        } else if (is_control(c)) {
            // Tested before the stray-byte case: a lone 0x9B has to be escaped, and turning it
            // into UTF-8 would still hand the terminal a control character.
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else if (n == 0) {
            append_utf8(out, c);
        } else {
            out.append(reinterpret_cast<const char*>(s), n);
        }
    });
    return out;
}

namespace {

// An id that the catalogue does not know gives "?", so callers can print the result without a null
// check.
const char* set_name(uint32_t id) {
    const Property* p = find_property(id);
    return p != nullptr ? p->key : "?";
}

// JSON pieces, appended to the line as they are made: a line is written in one buffer.
void append_quoted(std::string& out, const std::string& bytes) {
    out += '"';
    if (plain(bytes, true))
        out += bytes;
    else
        out += json_text(bytes);
    out += '"';
}

// Device or user text must not come through here, as by its c_str(): a single quote in it would
// break the line's JSON.
void append_quoted(std::string& out, const char* text) {
    out += '"';
    out += text;  // the module's own names and texts: plain already
    out += '"';
}

// A property's JSON value from the cells it is found in: null when it has none.
void append_value(std::string& out, const Property& p,
                  const Cells& cells) {
    auto found = cells.find(p.id);
    if (found == cells.end()) {
        out += "null";
        return;
    }
    const std::string& text = found->second;
    switch (p.kind) {
        case Kind::string:
        case Kind::object_id: append_quoted(out, text); return;
        // The cell's text goes out without quotes, as a JSON number.
        case Kind::number: out += text; return;
        case Kind::enumeration:
            // strtoll gives 0 for text with no leading number, so such a cell is looked up as the
            // value 0.
            append_quoted(out, enumeration_name(p.names, strtoll(text.c_str(), nullptr, 10)));
            return;
        case Kind::bits: {
            // A cell with no bits set gives [], while a missing cell gave null above, so a reader
            // can tell "no errors" from "not known".
            out += '[';
            bool first = true;
            for (const std::string& name :
                 error_names(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
                if (!first) out += ", ";
                first = false;
                append_quoted(out, name);
            }
            out += ']';
            return;
        }
    }
    // Reached only when `kind` is none of the cases; a null keeps the line valid JSON.
    out += "null";
}

// A row's JSON object: its index, then its columns in catalogue order.
void append_row(std::string& out, const Row& row, Table table, Severity severity) {
    out += "{\"index\": ";
    append_quoted(out, row.index);
    // Every column of the table is written, null where the row lacks it, so rows of one table
    // share the same keys.
    for (const Property& p : catalogue()) {
        if (p.table != table) continue;
        out += ", \"";
        out += p.key;
        out += "\": ";
        append_value(out, p, row.cells);
    }
    // Only supplies carry the derived fields; for the other tables `severity` is ignored.
    if (table == Table::supplies) {
        SupplyState s = supply_state_of(row);
        out += ", \"percent\": ";
        out += s.has_percent ? std::to_string(s.percent) : std::string("null");
        out += ", \"state\": ";
        append_quoted(out, s.state);
        out += ", \"severity\": ";
        append_quoted(out, severity_name(severity));
    }
    out += '}';
}

// `severities` one per row, for the supplies; empty for the other tables.
void append_rows(std::string& out, const std::vector<Row>& rows, Table table,
                 const std::vector<Severity>& severities = std::vector<Severity>()) {
    out += '[';
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) out += ", ";
        // Severities are paired with rows by position. A list that is too short, such as the empty
        // default, gives unknown rather than a read past its end.
        append_row(out, rows[i], table, i < severities.size() ? severities[i] : Severity::unknown);
    }
    out += ']';
}

}  // namespace

namespace {

const char* table_key(uint32_t table) {
    // The number comes from the report, not from the enum, so one that names no table ends as "?".
    switch (static_cast<Table>(table)) {
        case Table::supplies: return "supplies";
        case Table::trays: return "trays";
        case Table::alerts: return "alerts";
        case Table::none: break;
    }
    return "?";
}

// When the target started, as an RFC 3339 time in UTC with milliseconds; empty when unknown.
std::string started_text(int64_t ms) {
    if (ms <= 0) return std::string();
    // Whole seconds go to the calendar and the remainder to the fraction: 1500 ms is second 1 and
    // ".500".
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm utc;
    // gmtime_r fills the caller's struct and shares no buffer between threads. It fails when the
    // year does not fit an int, and the time then counts as unknown.
    if (gmtime_r(&seconds, &utc) == nullptr) return std::string();
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
             static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

std::string json_line(const std::string& name, const Report& r, const Thresholds& thresholds) {
    std::string line;
    append_json_line(line, name, r, thresholds);
    return line;
}

// Appends without clearing, so what `line` already holds stays; main's render clears its buffer
// first. The closing newline makes each report one complete line.
void append_json_line(std::string& line, const std::string& name, const Report& r,
                      const Thresholds& thresholds) {
    // Judged once for the whole line, so the severities in the supply rows and the overall one at
    // the end come from the same judgement.
    Judgement j = judge(r, thresholds);
    line += "{\"target\": ";
    append_quoted(line, name);
    line += ", \"result\": ";
    append_quoted(line, result_name(r.code));
    // "error" is there only when the result is not ok; the other keys of the line are written
    // either way, so a failed target has the same shape.
    if (r.code != CODE_OK) {
        line += ", \"error\": ";
        append_quoted(line, r.error);
    }
    line += ", \"device\": {";
    // `first` tracks the commas because the catalogue mixes scalars with table columns, so the
    // position in it cannot tell which scalar is written first.
    bool first = true;
    for (const Property& p : catalogue()) {
        if (p.table != Table::none) continue;
        if (!first) line += ", ";
        first = false;
        line += '"';
        line += p.key;
        line += "\": ";
        append_value(line, p, r.scalars);
    }
    line += "}, \"supplies\": ";
    append_rows(line, r.supplies, Table::supplies, j.supplies);
    line += ", \"trays\": ";
    append_rows(line, r.trays, Table::trays);
    line += ", \"alerts\": ";
    append_rows(line, r.alerts, Table::alerts);
    line += ", \"set\": [";
    // In each entry param_1 is the id of the property written and param_2 its outcome, with 0 for
    // success.
    for (size_t i = 0; i < r.sets.size(); ++i) {
        if (i != 0) line += ", ";
        line += "{\"name\": ";
        append_quoted(line, set_name(r.sets[i].param_1));
        line += ", \"result\": ";
        append_quoted(line, r.sets[i].param_2 == 0 ? "ok" : "error");
        if (r.sets[i].param_2 != 0) {
            line += ", \"error\": ";
            append_quoted(line, set_error_text(r.sets[i].param_2));
        }
        line += '}';
    }
    line += "], \"severity\": ";
    append_quoted(line, severity_name(j.severity));
    line += ", \"problems\": [";
    // The text may quote a device's description; it is a std::string, so the escaping overload of
    // append_quoted() takes it.
    for (size_t i = 0; i < j.problems.size(); ++i) {
        if (i != 0) line += ", ";
        line += "{\"severity\": ";
        append_quoted(line, severity_name(j.problems[i].severity));
        line += ", \"text\": ";
        append_quoted(line, j.problems[i].text);
        line += '}';
    }
    // Tables whose walk did not end whole: their rows are withheld, never shown as complete.
    line += "], \"incomplete\": [";
    // Without this list a withheld table would look like an empty one, as both give [] above.
    for (size_t i = 0; i < r.incomplete.size(); ++i) {
        if (i != 0) line += ", ";
        append_quoted(line, table_key(r.incomplete[i]));
    }
    std::string started = started_text(r.started_ms);
    line += "], \"time\": ";
    if (started.empty())
        line += "null";
    else
        append_quoted(line, started);
    line += ", \"duration_ms\": ";
    line += std::to_string(r.milliseconds);
    line += "}\n";
}

void write_json(FILE* out, const std::vector<std::string>& targets,
                const OxdSettingResult& target) {
    fputs(json_line(target.param < targets.size() ? targets[target.param] : "?", gather(target))
              .c_str(),
          out);
}

namespace {

// A property's value for the table: "-" when it has none.
std::string table_value(const Property& p, const Cells& cells) {
    // The terminal's counterpart of append_value(): here "-" stands for a missing cell and "none"
    // for an error cell with no bits set.
    auto found = cells.find(p.id);
    if (found == cells.end()) return "-";
    const std::string& text = found->second;
    switch (p.kind) {
        case Kind::string:
        // Text from the device is escaped here, so a newline or an ESC in it can neither break the
        // row nor drive the terminal.
        case Kind::object_id: return terminal_text(text);
        case Kind::number: return text;
        case Kind::enumeration:
            return enumeration_name(p.names, strtoll(text.c_str(), nullptr, 10));
        case Kind::bits: {
            std::string list;
            for (const std::string& name :
                 error_names(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
                list += (list.empty() ? "" : " ") + name;
            return list.empty() ? "none" : list;
        }
    }
    return "-";
}

// `severities` one per row, for the supplies; empty for the other tables.
void table_rows(std::string& out, const char* title, const std::vector<Row>& rows, Table table,
                bool incomplete, const std::vector<Severity>& severities = {}) {
    // Incomplete is tested before empty: a withheld table has no rows either, and "none" would
    // wrongly say that the printer has none.
    out += "  " + std::string(title) + ":" +
           (incomplete ? " incomplete (not shown)" : rows.empty() ? " none" : "") + "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        std::string line = "    [" + terminal_text(row.index) + "]";
        for (const Property& p : catalogue()) {
            if (p.table != table) continue;
            line += " " + std::string(p.key) + "=" + table_value(p, row.cells);
        }
        if (table == Table::supplies) {
            SupplyState s = supply_state_of(row);
            line += " percent=" + (s.has_percent ? std::to_string(s.percent) : std::string("-"));
            line += " state=" + std::string(s.state);
            // The same guard as in the JSON form: a row without a matching severity shows unknown.
            line += " severity=" + std::string(severity_name(
                                       i < severities.size() ? severities[i] : Severity::unknown));
        }
        out += line + "\n";
    }
}

// The problems' lines, critical ones first.
void problem_lines(std::string& out, const Judgement& j, const char* indent) {
    // judge() leaves device bytes raw in the text; escaping them here turns a newline into \x0a
    // and so keeps each problem on one line.
    for (const Problem& p : j.problems)
        out +=
            indent + std::string(severity_name(p.severity)) + ": " + terminal_text(p.text) + "\n";
}

}  // namespace

std::string table_text(const std::string& name, const Report& r, const Thresholds& thresholds) {
    Judgement j = judge(r, thresholds);
    std::string out = terminal_text(name) + ": " + result_name(r.code);
    if (r.code != CODE_OK) out += ": " + terminal_text(r.error);
    out += "\n";
    for (const OxdSetPropertyResult& s : r.sets) {
        // The buffer holds 31 characters and the fixed parts take 7, so a name of up to 24 fits.
        // snprintf cuts a longer one instead of overflowing, and one over 14 only pushes its value
        // to the right.
        char head[32];
        snprintf(head, sizeof head, "  set %-14s ", set_name(s.param_1));
        out += head + (s.param_2 == 0 ? std::string("ok") : "error: " + set_error_text(s.param_2));
        out += "\n";
    }
    for (const Property& p : catalogue()) {
        if (p.table != Table::none) continue;
        char head[32];
        // The two leading spaces, the 16-wide key and the space after it put the values at column
        // 19, counted from 0.
        snprintf(head, sizeof head, "  %-16s ", p.key);
        out += head + table_value(p, r.scalars) + "\n";
    }
    // Looks the table up in the report's list of numbers, so table_rows() needs only a yes or no.
    auto incomplete = [&](Table table) {
        for (uint32_t t : r.incomplete)
            if (t == static_cast<uint32_t>(table)) return true;
        return false;
    };
    table_rows(out, "supplies", r.supplies, Table::supplies, incomplete(Table::supplies),
               j.supplies);
    table_rows(out, "trays", r.trays, Table::trays, incomplete(Table::trays));
    table_rows(out, "alerts", r.alerts, Table::alerts, incomplete(Table::alerts));
    // Padded by hand to the same column as the device values above; a change to their width has to
    // be made here too.
    out += "  severity         " + std::string(severity_name(j.severity)) + "\n";
    out += std::string("  problems:") + (j.problems.empty() ? " none" : "") + "\n";
    problem_lines(out, j, "    ");
    return out;
}

std::string problems_text(const std::string& name, const Report& r, const Thresholds& thresholds) {
    Judgement j = judge(r, thresholds);
    // A target that is ok gives an empty string, which prints nothing, so a fleet's output names
    // only the printers that need a look.
    if (j.severity == Severity::ok) return std::string();
    std::string out = terminal_text(name) + ": " + severity_name(j.severity);
    // The headline says why a severity is unknown: a failed result gives its name and, if there is
    // one, its error, while a good result with nothing judged says so. For a warning or critical
    // severity, the problem lines below are the explanation.
    if (r.code != CODE_OK)
        out += ": " + std::string(result_name(r.code)) +
               (r.error.empty() ? std::string() : ": " + terminal_text(r.error));
    else if (j.severity == Severity::unknown)
        out += ": nothing to judge";
    out += "\n";
    // Adds nothing when the severity is unknown, because judge() then leaves the problems empty.
    problem_lines(out, j, "  ");
    return out;
}

void write_table(FILE* out, const std::vector<std::string>& targets,
                 const OxdSettingResult& target) {
    // Prints the table whatever the severity, with the same "?" for a position outside the list as
    // in write_json().
    fputs(table_text(target.param < targets.size() ? targets[target.param] : "?", gather(target))
              .c_str(),
          out);
}

}  // namespace oxd_module
