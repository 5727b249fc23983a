// The module's two output forms, read from the fleet's lists: a readable table per target, or JSON
// Lines with one object per target.
#ifndef OXD_MODULE_OUTPUT_H
#define OXD_MODULE_OUTPUT_H

#include <stdio.h>

#include <string>
#include <vector>

#include <oxmDevCommon.h>

#include "judgement.h"
#include "report.h"

namespace oxd_module {

// A device's bytes as JSON string content: valid UTF-8 passes, control characters (U+0000 to
// U+001F, U+007F, U+0080 to U+009F) become \u00XX, and a byte that is not part of valid UTF-8 is
// taken as the Latin-1 character of its value (so \u00XX too).
std::string json_text(const std::string& bytes);
// The same for a terminal: control characters become \xNN (and a backslash \\); other Latin-1
// bytes are shown as their characters in UTF-8.
std::string terminal_text(const std::string& bytes);

// One target's report as a JSON line or as the table form, judged against `thresholds`: each
// supply and the target with its severity, and the target's problems. `name` is the target as
// given.
std::string json_line(const std::string& name, const Report& report,
                      const Thresholds& thresholds = Thresholds());
// The same appended to `line`: a caller that keeps one buffer for every line allocates none.
void append_json_line(std::string& line, const std::string& name, const Report& report,
                      const Thresholds& thresholds = Thresholds());
std::string table_text(const std::string& name, const Report& report,
                       const Thresholds& thresholds = Thresholds());
// Only what needs attention: nothing for a target whose severity is ok, else its name and
// severity (with the reason for one that was not read) and its problems, one a line.
std::string problems_text(const std::string& name, const Report& report,
                          const Thresholds& thresholds = Thresholds());
// The same written to `out`. `targets` are the targets as given, by position.
void write_json(FILE* out, const std::vector<std::string>& targets, const OxdSettingResult& target);
void write_table(FILE* out, const std::vector<std::string>& targets,
                 const OxdSettingResult& target);

}  // namespace oxd_module

#endif
