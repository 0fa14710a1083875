// The settings reader against the toml-test corpus (strings, keys, integers,
// floats, booleans, comments, control characters and encodings).
//
// Valid files: every top-level key the reader can see (a bare key, on a line
// before the first table header) whose value is written in a form the reader
// supports (a basic string with standard escapes, or an unquoted scalar) must
// read as the tagged-JSON value beside the file, through the typed readers and
// through the typed lookup. Integers are checked whatever their form: a form
// outside the reader's (underscores, octal or binary prefixes) or a value
// beyond 32 bits must be an error, never a wrong number.
//
// Invalid files: every reader, for every key-like word at the start of a line,
// returns a result code and never crashes; and the reader matching the
// file's folder reports an error, except for the files listed below that the
// reader accepts by design, each with its reason.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/supervisor/settings_fixture.h"

namespace fs = std::filesystem;

namespace {

// Both corpus tests append "/valid" or "/invalid" to this root. TARVIK_CORPORA_DIR has to be a
// string macro set by the build.
const std::string kCorpus = std::string(TARVIK_CORPORA_DIR) + "/toml/tests";

// Binary mode keeps carriage returns, NULs and other control bytes exactly as they are in the
// corpus, which the control-character cases depend on. A file that can't be opened reads as an
// empty string.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Walks the tree below dir. ext includes the dot, as in ".toml", because that is how extension()
// returns it. A dir that doesn't exist throws from the iterator.
std::vector<fs::path> files_in(const std::string &dir, const char *ext) {
    std::vector<fs::path> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ext) {
            out.push_back(e.path());
        }
    }
    // Directory iteration has no defined order, so sorting keeps the order of checks and failure
    // messages the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// generic_string() puts forward slashes in the result on any platform. The names in kAccepted and
// the split at '/' that finds a file's folder both rely on that.
std::string rel(const fs::path &p, const std::string &base) { return fs::relative(p, base).generic_string(); }

// ---- A small JSON reader for the tagged values -----------------------------

struct Json {
    // OTHER covers numbers, true, false and null. Their text is kept in str unconverted, since the
    // corpus writes its tagged values as strings.
    enum Kind { OBJECT, ARRAY, STRING, OTHER } kind = OTHER;
    std::string str;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> items;

    // Returns the first member named k, or null if there is none or if this value is not an
    // object. The pointer refers into members, so it lasts only as long as this Json is left
    // unchanged.
    const Json *get(const std::string &k) const {
        for (const auto &m : members) {
            if (m.first == k) {
                return &m.second;
            }
        }
        return nullptr;
    }
};

// A recursive-descent parser whose methods all move the one cursor i. It holds a reference to the
// text, so the string has to outlive the reader. It is not a validator: ok turns false when the
// text ends too early, and callers must test it before they use the result.
struct JsonReader {
    const std::string &s;
    size_t i = 0;
    bool ok = true;

    void ws() {
        while (i < s.size() && strchr(" \t\r\n", s[i])) {
            i++;
        }
    }
    // Appends one code point in one to four bytes. U+00E9, for example, takes the second branch:
    // 0xC0 | 0xE9 >> 6 is 0xC3, and 0x80 | (0xE9 & 63) is 0xA9. The shifts bind tighter than the
    // |.
    void utf8(uint32_t cp, std::string *out) {
        char b[4];
        size_t n;
        if (cp < 0x80) {
            b[0] = (char)cp, n = 1;
        } else if (cp < 0x800) {
            b[0] = (char)(0xC0 | cp >> 6), b[1] = (char)(0x80 | (cp & 63)), n = 2;
        } else if (cp < 0x10000) {
            b[0] = (char)(0xE0 | cp >> 12), b[1] = (char)(0x80 | (cp >> 6 & 63)), b[2] = (char)(0x80 | (cp & 63));
            n = 3;
        } else {
            b[0] = (char)(0xF0 | cp >> 18), b[1] = (char)(0x80 | (cp >> 12 & 63));
            b[2] = (char)(0x80 | (cp >> 6 & 63)), b[3] = (char)(0x80 | (cp & 63)), n = 4;
        }
        out->append(b, n);
    }
    uint32_t hex4() {
        if (i + 4 > s.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = (uint32_t)strtoul(s.substr(i, 4).c_str(), nullptr, 16);
        i += 4;
        return v;
    }
    // Expects the cursor on the opening quote and leaves it just past the closing one. Bytes other
    // than a backslash are copied as they are, so raw UTF-8 passes through.
    std::string string() {
        std::string out;
        i++;  // the opening quote
        while (ok && i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            char e = s[i++];
            switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
                    i += 2;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                utf8(cp, &out);
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves after a
            // backslash.
            default: out.push_back(e); break;
            }
        }
        // The loop may also stop at the end of the text. Only a stop on a closing quote counts as
        // success.
        ok = ok && i < s.size();
        i++;
        return out;
    }
    // Parses one value and calls itself for nested ones. {"type":"integer","value":"42"} becomes
    // an OBJECT with two STRING members, the shape is_tagged_scalar() looks for.
    Json value() {
        Json j;
        ws();
        if (i >= s.size()) {
            ok = false;
            return j;
        }
        if (s[i] == '{' || s[i] == '[') {
            bool obj = s[i] == '{';
            char close = obj ? '}' : ']';
            j.kind = obj ? Json::OBJECT : Json::ARRAY;
            i++;
            ws();
            while (ok && i < s.size() && s[i] != close) {
                if (obj) {
                    ws();
                    std::string k = string();
                    ws();
                    i++;  // ':'
                    j.members.emplace_back(k, value());
                } else {
                    j.items.push_back(value());
                }
                ws();
                if (i < s.size() && s[i] == ',') {
                    i++;
                    ws();
                }
            }
            i++;
        } else if (s[i] == '"') {
            j.kind = Json::STRING;
            j.str = string();
        } else {
            // An unquoted token runs up to the next delimiter and keeps the default kind, OTHER.
            while (i < s.size() && !strchr(",}] \t\r\n", s[i])) {
                j.str.push_back(s[i++]);
            }
        }
        return j;
    }
};

// ---- How the reader sees a TOML file ---------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
// The cast matters because isalnum() is undefined for negative values, which bytes from 0x80 up
// become where char is signed.
bool is_bare_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-'; }

// The empty key is legal in TOML only when quoted, so it doesn't count as bare.
bool is_bare_key(const std::string &k) {
    return !k.empty() && std::all_of(k.begin(), k.end(), is_bare_char);
}

// Splits at line feeds only. The carriage return of a CRLF file stays at the end of its line,
// where is_blank() and scalar_text() deal with it. The last piece is added even when empty, so an
// empty file gives one empty line.
std::vector<std::string> lines_of(const std::string &file) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : file) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    lines.push_back(cur);
    return lines;
}

// The text after "key =" on the first line the reader would take for the
// key: lines are searched until one starts with "[" (after blanks).
bool find_value(const std::string &file, const std::string &key, std::string *value) {
    for (const std::string &line : lines_of(file)) {
        size_t i = 0;
        while (i < line.size() && is_blank(line[i])) {
            i++;
        }
        if (i < line.size() && line[i] == '[') {
            return false;
        }
        // This is only a prefix match. Looking for "a" also gets past this test on the line "ab =
        // 1", but there the next character is 'b' and not '=', so the search moves on to the next
        // line.
        if (line.compare(i, key.size(), key) != 0) {
            continue;
        }
        i += key.size();
        while (i < line.size() && is_blank(line[i])) {
            i++;
        }
        // What is returned is the rest of the line, with any trailing comment and carriage return
        // still on it. form_of() needs only the start of it, and scalar_text() trims the rest for
        // numbers.
        if (i < line.size() && line[i] == '=') {
            i++;
            while (i < line.size() && is_blank(line[i])) {
                i++;
            }
            *value = line.substr(i);
            return true;
        }
    }
    return false;
}

// Decides which check a key gets. UNSUPPORTED values are counted as skipped instead of being
// compared.
enum Form { BASIC_STRING, UNQUOTED, UNSUPPORTED };

// The form of a value as written; a basic string qualifies only when its
// escapes are the standard ones (not the newer \e and \x).
Form form_of(const std::string &v) {
    // The triple quote has to be tested before the single one, or a multi-line string would pass
    // for an empty basic string. The characters in the set open literal strings, arrays and inline
    // tables.
    if (v.compare(0, 3, "\"\"\"") == 0 || v.empty() || strchr("'[{", v[0])) {
        return UNSUPPORTED;
    }
    if (v[0] != '"') {
        return UNQUOTED;
    }
    for (size_t i = 1; i < v.size() && v[i] != '"'; i++) {
        if (v[i] == '\\') {
            if (i + 1 >= v.size() || !strchr("btnfr\"\\uU", v[i + 1])) {
                return UNSUPPORTED;
            }
            i++;
        }
    }
    return BASIC_STRING;
}

// The unquoted value text up to a comment, without trailing blanks.
std::string scalar_text(const std::string &v) {
    // For "42 # answer" the cut leaves "42 " and the loop then gives "42". This is right only for
    // unquoted values, since a # inside a string is data. Without a #, find() returns npos and
    // substr() keeps the whole text.
    std::string t = v.substr(0, v.find('#'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) {
        t.pop_back();
    }
    return t;
}

// False when nothing is left from `from` on, so a lone "+" or a bare "0x" is not taken for an
// integer.
bool all_of_class(const std::string &s, size_t from, int (*cls)(int)) {
    if (from >= s.size()) {
        return false;
    }
    for (size_t i = from; i < s.size(); i++) {
        if (!cls((unsigned char)s[i])) {
            return false;
        }
    }
    return true;
}

// Decimal without a leading zero, or 0x hexadecimal: the integer forms that
// TOML and the reader share.
bool in_int_syntax(const std::string &t, bool *hex) {
    // Skips one sign before looking for the prefix. "0" and "+5" pass. "007" fails for its leading
    // zero, and "1_000" and "0o17" fail because '_' and 'o' are not digits.
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    *hex = t.compare(i, 2, "0x") == 0;
    if (*hex) {
        return all_of_class(t, i + 2, isxdigit);
    }
    return all_of_class(t, i, isdigit) && (t[i] != '0' || t.size() == i + 1);
}

// ---- Valid files -----------------------------------------------------------

struct Tally {
    int checked = 0;
    // Counts by reason, printed at the end of each test, so that a drop in coverage shows up in
    // the output.
    std::map<std::string, int> skipped;
};

// Reads the key in three ways: raw text, typed lookup and fixed-size C string. A failed ASSERT
// leaves only this function; the calling test carries on with its next key.
void check_string(const std::string &key, const std::string &expect, const std::string &where) {
    GrowBuf g;
    bool quoted = false;
    ASSERT_EQ(settings_get_buf(key.c_str(), &g.buf, &quoted), SETTINGS_OK) << where;
    EXPECT_TRUE(quoted) << where;
    EXPECT_EQ(g.value(), expect) << where;
    GrowBuf t;
    settings_value_t v;
    ASSERT_EQ(settings_get_typed(key.c_str(), &t.buf, test_parse_float, &v), SETTINGS_OK) << where;
    EXPECT_EQ(v.kind, SETTINGS_KIND_STR) << where;
    EXPECT_EQ(t.value(), expect) << where;
    // A string with a NUL inside can't be compared through a C string, so it gets only the two
    // checks above.
    if (expect.find('\0') == std::string::npos) {
        // Exactly enough room for the text and its terminator. For "abc" 4 bytes must succeed, and
        // 3 must give a length error. An empty string skips the second call, which would pass a
        // size of 0.
        std::vector<char> buf(expect.size() + 1);
        ASSERT_EQ(settings_get_str(key.c_str(), buf.data(), buf.size()), SETTINGS_OK) << where;
        EXPECT_EQ(std::string(buf.data()), expect) << where;
        if (!expect.empty()) {
            EXPECT_EQ(settings_get_str(key.c_str(), buf.data(), buf.size() - 1), SETTINGS_ERR_LENGTH) << where;
        }
    }
}

void check_bool(const std::string &key, const std::string &expect, const std::string &where) {
    // Starts as the opposite of the expected value, so a reader that reports success without
    // storing anything fails the comparison.
    bool b = expect != "true";
    ASSERT_EQ(settings_get_bool(key.c_str(), &b), SETTINGS_OK) << where;
    EXPECT_EQ(b, expect == "true") << where;
    GrowBuf t;
    settings_value_t v;
    ASSERT_EQ(settings_get_typed(key.c_str(), &t.buf, test_parse_float, &v), SETTINGS_OK) << where;
    EXPECT_EQ(v.kind, SETTINGS_KIND_BOOL) << where;
    EXPECT_EQ(v.b, expect == "true") << where;
}

void check_integer(const std::string &key, const std::string &text, const std::string &expect,
                   const std::string &where) {
    long long want = strtoll(expect.c_str(), nullptr, 10);
    bool hex = false;
    bool syntax = in_int_syntax(text, &hex);
    // The length of the text counts as well as its value: a number written with SETTINGS_INT_BUF
    // or more characters is expected to fail however small it is.
    bool fits = want >= INT32_MIN && want <= INT32_MAX && text.size() < SETTINGS_INT_BUF;
    // An arbitrary start value, so the failure message below shows whether the reader stored
    // something else.
    int32_t got = 12345;
    settings_err_t err = settings_get_int(key.c_str(), &got);
    GrowBuf t;
    settings_value_t v;
    settings_err_t typed = settings_get_typed(key.c_str(), &t.buf, test_parse_float, &v);
    if (syntax && fits) {
        ASSERT_EQ(err, SETTINGS_OK) << where;
        EXPECT_EQ(got, want) << where;
        ASSERT_EQ(typed, SETTINGS_OK) << where;
        EXPECT_EQ(v.kind, SETTINGS_KIND_INT) << where;
        EXPECT_EQ(v.i, want) << where;
        return;
    }
    // Outside the reader's integers: an error, never a wrong number.
    EXPECT_NE(err, SETTINGS_OK) << where << " read as " << got;
    // 2147483648 is one past INT32_MAX and lands here: the integer reader must refuse it and the
    // typed lookup must give a float. An oversized hexadecimal such as 0xdeadbeef goes to the next
    // branch, where the typed lookup may fail but must not return a wrong value.
    if (syntax && !hex) {
        // Too big for 32 bits: the typed lookup falls back to a float.
        ASSERT_EQ(typed, SETTINGS_OK) << where;
        EXPECT_EQ(v.kind, SETTINGS_KIND_FLOAT) << where;
        EXPECT_EQ(v.f, (float)want) << where;
    } else if (typed == SETTINGS_OK) {
        // Underscored decimals read as floats, like a Python float literal.
        EXPECT_EQ(v.kind, SETTINGS_KIND_FLOAT) << where;
        EXPECT_EQ(v.f, (float)want) << where;
    }
}

void check_float(const std::string &key, const std::string &text, const std::string &expect,
                 const std::string &where) {
    float got = 0;
    settings_err_t err = settings_get_float(key.c_str(), test_parse_float, &got);
    // Text that doesn't fit the reader's buffer must be reported as too long, not cut short and
    // parsed. The typed lookup is not checked in that case.
    if (text.size() >= SETTINGS_FLOAT_BUF) {
        EXPECT_EQ(err, SETTINGS_ERR_LENGTH) << where;
        return;
    }
    ASSERT_EQ(err, SETTINGS_OK) << where;
    bool nan = expect == "nan";
    float want = strtof(expect.c_str(), nullptr);
    // NaN compares unequal to itself, so it needs isnan(). strtof() reads the infinities, and they
    // go through the ordinary comparison.
    if (nan) {
        EXPECT_TRUE(isnan(got)) << where;
    } else {
        // An exact comparison, with no tolerance: the value must round to the same float that
        // strtof() gives.
        EXPECT_EQ(got, want) << where;
        // -0.0 equals 0.0, so only the sign bit shows that a minus sign was lost.
        EXPECT_EQ(signbit(got), signbit(want)) << where;
    }
    GrowBuf t;
    settings_value_t v;
    ASSERT_EQ(settings_get_typed(key.c_str(), &t.buf, test_parse_float, &v), SETTINGS_OK) << where;
    EXPECT_EQ(v.kind, SETTINGS_KIND_FLOAT) << where;
    if (nan) {
        EXPECT_TRUE(isnan(v.f)) << where;
    } else {
        EXPECT_EQ(v.f, want) << where;
    }
}

// One top-level key of a valid file.
void check_key(const std::string &file, const std::string &key, const Json &tagged, const std::string &where,
               Tally *tally) {
    // Both pointers are used unchecked further down. The caller must have passed the value through
    // is_tagged_scalar() first.
    const Json *type = tagged.get("type");
    const Json *value = tagged.get("value");
    std::string text;
    if (!is_bare_key(key) || !find_value(file, key, &text)) {
        tally->skipped["key not bare or not on a line of its own"]++;
        return;
    }
    Form form = form_of(text);
    const std::string &t = type->str;
    if (t == "string" && form == BASIC_STRING) {
        check_string(key, value->str, where);
    } else if (t == "bool" && form == UNQUOTED) {
        check_bool(key, value->str, where);
    } else if (t == "integer" && form == UNQUOTED) {
        check_integer(key, scalar_text(text), value->str, where);
    } else if (t == "float" && form == UNQUOTED) {
        check_float(key, scalar_text(text), value->str, where);
    } else {
        // Types without a reader of their own, such as dates, are counted here too, under their
        // type name.
        tally->skipped[t + " written as a literal, multi-line or newer-escape string"]++;
        return;
    }
    tally->checked++;
}

// Requiring "value" to be a string keeps apart an ordinary table that happens to have keys named
// type and value: there each of them is an object holding its own tags.
bool is_tagged_scalar(const Json &j) {
    return j.kind == Json::OBJECT && j.get("type") && j.get("value") && j.get("value")->kind == Json::STRING;
}

TEST(SettingsCorpus, ValidFilesReadAsTheirExpectedValues) {
    Tally tally;
    int tables = 0;
    for (const fs::path &toml : files_in(kCorpus + "/valid", ".toml")) {
        fs::path json_path = toml;
        json_path.replace_extension(".json");
        if (!fs::exists(json_path)) {
            continue;
        }
        std::string file = read_file(toml);
        std::string json_text = read_file(json_path);
        // jr refers to json_text, which therefore has to be a named variable and not a temporary.
        JsonReader jr{json_text};
        Json root = jr.value();
        std::string name = rel(toml, kCorpus);
        ASSERT_TRUE(jr.ok && root.kind == Json::OBJECT) << name;
        // Made anew for each file and destroyed at the end of the iteration, so two drives never
        // exist at once.
        SettingsDrive drive;
        drive.write(file);
        // Names that also exist at the top level. With "a = 1" followed by a table holding another
        // "a", looking up "a" rightly finds the first, so such names can't be used in the
        // not-found check below.
        std::set<std::string> top;
        for (const auto &m : root.members) {
            top.insert(m.first);
        }
        for (const auto &m : root.members) {
            std::string where = name + ": " + m.first;
            if (is_tagged_scalar(m.second)) {
                check_key(file, m.first, m.second, where, &tally);
                continue;
            }
            if (m.second.kind != Json::OBJECT) {
                tally.skipped["arrays"]++;
                continue;
            }
            // Keys of tables, and of dotted keys, are never top-level settings.
            for (const auto &sub : m.second.members) {
                std::string text;
                // find_value() rules out names that also start a line before the first header, for
                // instance within a multi-line string, because the reader would take that line for
                // the key.
                if (is_bare_key(sub.first) && !top.count(sub.first) && !find_value(file, sub.first, &text)) {
                    GrowBuf g;
                    bool quoted;
                    EXPECT_EQ(settings_get_buf(sub.first.c_str(), &g.buf, &quoted), SETTINGS_ERR_NOT_FOUND)
                        << name << ": " << m.first << "." << sub.first;
                    tables++;
                }
            }
        }
    }
    std::string summary = "checked " + std::to_string(tally.checked) + " keys, " + std::to_string(tables)
                          + " table keys not found";
    for (const auto &s : tally.skipped) {
        summary += "; skipped " + std::to_string(s.second) + ": " + s.first;
    }
    // Puts the summary in the test report as well as on the console.
    RecordProperty("summary", summary);
    printf("%s\n", summary.c_str());
    // Guards against a missing corpus passing silently.
    EXPECT_GT(tally.checked, 100);
}

// ---- Python's TOML parser as the oracle -------------------------------------

std::string unhex(const std::string &h) {
    std::string out;
    // Two digits make one byte: "6b6579" gives "key". The oracle file is split at whitespace, so
    // keys, strings and whole documents are stored as hex to keep their blanks and newlines
    // intact.
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back((char)strtol(h.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

// tomllib's reading of every valid corpus file and of settings files written
// as users write them (tests/unit/supervisor/toml_oracle.py, run at build
// time): each top-level scalar the reader can see, in a form it supports,
// reads as tomllib read it.
TEST(SettingsCorpus, AgreesWithPythonsTomlParser) {
    std::ifstream in(TOML_ORACLE_FILE);
    ASSERT_TRUE(in) << TOML_ORACLE_FILE;
    Tally tally;
    std::string line, name, file;
    // Held outside the loop because one document serves all the key lines that follow it, up to
    // the next F line.
    std::unique_ptr<SettingsDrive> drive;
    int documents = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, a, kind, value;
        fields >> tag >> a;
        // An F line gives a document's name and its content in hex. Other lines give a key in hex,
        // a kind and a value, and belong to the last F line read, so the order of lines matters.
        if (tag == "F") {
            fields >> value;
            name = a;
            file = unhex(value);
            drive.reset(); // one drive at a time: the old one detaches itself
            drive.reset(new SettingsDrive());
            drive->write(file);
            documents++;
            continue;
        }
        fields >> kind >> value;
        std::string key = unhex(a), where = name + ": " + key, text;
        if (!is_bare_key(key) || !find_value(file, key, &text)) {
            tally.skipped["key not bare or not on a line of its own"]++;
            continue;
        }
        Form form = form_of(text);
        if (kind == "str" && form == BASIC_STRING) {
            // "-" stands for the empty string, since an empty field would vanish when the line is
            // split. Other kinds carry their value as plain text.
            check_string(key, value == "-" ? "" : unhex(value), where);
        } else if (kind == "bool" && form == UNQUOTED) {
            check_bool(key, value, where);
        } else if (kind == "int" && form == UNQUOTED) {
            check_integer(key, scalar_text(text), value, where);
        } else if (kind == "float" && form == UNQUOTED) {
            check_float(key, scalar_text(text), value, where);
        } else {
            tally.skipped[kind + " written in a form outside the reader's"]++;
            continue;
        }
        tally.checked++;
    }
    std::string summary = std::to_string(documents) + " documents, checked " + std::to_string(tally.checked) + " keys";
    for (const auto &s : tally.skipped) {
        summary += "; skipped " + std::to_string(s.second) + ": " + s.first;
    }
    printf("%s\n", summary.c_str());
    // An oracle file that opens but is empty or cut short would just mean fewer turns of the loop,
    // so the counts have to be checked.
    EXPECT_GT(documents, 80);
    EXPECT_GT(tally.checked, 150);
}

// ---- Invalid files ---------------------------------------------------------

// Invalid TOML that the reader accepts by design, with the reason.
const char *const kNulEnds = "a NUL byte reads as the end of the file";
const char *const kComments = "comments are skipped unread";
const char *const kBlankAfterInt = "blanks after an integer (vertical tab included) are allowed";
const char *const kControlInString = "bytes in a quoted string other than a newline, a quote and a backslash pass unchanged";
const char *const kSecondBom = "a second byte-order mark only spoils its own line";
const char *const kFloatLiteral = "floats are read with the interpreter's float-literal syntax, which allows a bare point and leading zeros";
// Under these rules 010 reads as 8, not as 10 and not as an error.
const char *const kCInteger = "integers follow C's rules: 0X, signed hexadecimal and a leading 0 for octal";
// find_value() above follows the same rule: it returns at the first matching line.
const char *const kFirstWins = "the first line for a key wins; later ones are never read";
const char *const kOtherEscape = "a backslash before any other byte stands for that byte";

// Names are relative to the invalid folder. The test checks the list in both directions, so a
// change that makes the reader stricter or more lenient needs a change here too. Only the names
// are looked up; the reasons are for people.
const std::map<std::string, const char *> kAccepted = {
    {"control/bare-null.toml", kNulEnds},
    {"control/comment-cr.toml", kComments},
    {"control/comment-del.toml", kComments},
    {"control/comment-ff.toml", kComments},
    {"control/comment-lf.toml", kComments},
    {"control/comment-null.toml", kComments},
    {"control/comment-us.toml", kComments},
    {"control/linetab-number-01.toml", kBlankAfterInt},
    {"control/linetab-number-03.toml", kBlankAfterInt},
    {"control/string-bs.toml", kControlInString},
    {"control/string-cr.toml", kControlInString},
    {"control/string-del.toml", kControlInString},
    {"control/string-lf.toml", kControlInString},
    {"control/string-us.toml", kControlInString},
    {"encoding/bom-not-at-start-02.toml", kSecondBom},
    {"float/exp-dot-02.toml", kFloatLiteral},
    {"float/exp-dot-03.toml", kFloatLiteral},
    {"float/leading-dot-neg.toml", kFloatLiteral},
    {"float/leading-dot-plus.toml", kFloatLiteral},
    {"float/leading-dot.toml", kFloatLiteral},
    {"float/leading-zero-neg.toml", kFloatLiteral},
    {"float/leading-zero-plus.toml", kFloatLiteral},
    {"float/leading-zero.toml", kFloatLiteral},
    {"float/trailing-dot-01.toml", kFloatLiteral},
    {"float/trailing-dot-02.toml", kFloatLiteral},
    {"float/trailing-dot-min.toml", kFloatLiteral},
    {"float/trailing-dot-plus.toml", kFloatLiteral},
    {"float/trailing-dot.toml", kFloatLiteral},
    {"integer/capital-hex.toml", kCInteger},
    {"integer/leading-zero-01.toml", kCInteger},
    {"integer/leading-zero-02.toml", kCInteger},
    {"integer/leading-zero-sign-01.toml", kCInteger},
    {"integer/leading-zero-sign-02.toml", kCInteger},
    {"integer/negative-hex.toml", kCInteger},
    {"integer/positive-hex.toml", kCInteger},
    {"key/dotted-redefine-table-01.toml", kFirstWins},
    {"key/duplicate-keys-01.toml", kFirstWins},
    {"key/duplicate-keys-02.toml", kFirstWins},
    {"key/duplicate-keys-03.toml", kFirstWins},
    {"key/duplicate-keys-04.toml", kFirstWins},
    {"key/duplicate-keys-05.toml", kFirstWins},
    {"string/bad-byte-escape.toml", kOtherEscape},
    {"string/bad-escape-01.toml", kOtherEscape},
    {"string/bad-escape-02.toml", kOtherEscape},
    {"string/bad-escape-04.toml", kOtherEscape},
    {"string/bad-escape-05.toml", kOtherEscape},
    {"string/bad-hex-esc-01.toml", kOtherEscape},
    {"string/bad-hex-esc-02.toml", kOtherEscape},
    {"string/bad-hex-esc-03.toml", kOtherEscape},
    {"string/bad-hex-esc-04.toml", kOtherEscape},
    {"string/bad-hex-esc-05.toml", kOtherEscape},
    {"string/bad-slash-escape.toml", kOtherEscape},
    {"string/basic-byte-escapes.toml", kOtherEscape},
    {"string/basic-unknown-escape.toml", kOtherEscape},
};

// Key-like words at the starts of lines.
std::vector<std::string> candidate_keys(const std::string &file) {
    // Looser than find_value(): it goes on past table headers and needs no '=', so broken lines
    // still supply names to try. "a.b = 1" gives "a", and a line that starts with '[' gives
    // nothing. Repeated words are kept once.
    std::vector<std::string> keys;
    for (const std::string &line : lines_of(file)) {
        size_t i = 0;
        while (i < line.size() && is_blank(line[i])) {
            i++;
        }
        size_t j = i;
        while (j < line.size() && is_bare_char(line[j])) {
            j++;
        }
        std::string k = line.substr(i, j - i);
        if (!k.empty() && std::find(keys.begin(), keys.end(), k) == keys.end()) {
            keys.push_back(k);
        }
    }
    return keys;
}

// Relies on SETTINGS_ERR_BAD_VALUE being the highest result code. A code added after it would fail
// here until this bound is moved.
bool valid_code(settings_err_t e) { return e <= SETTINGS_ERR_BAD_VALUE; }

// Runs every reader on key; returns the result of the reader for `folder`.
settings_err_t run_all(const std::string &key, const std::string &folder, const std::string &where) {
    const char *k = key.c_str();
    GrowBuf g;
    bool quoted;
    settings_err_t raw = settings_get_buf(k, &g.buf, &quoted);
    // Only four bytes, so that longer values run into the size limit.
    char small[4];
    settings_err_t fixed = settings_get_buf_terminated(k, small, sizeof small, &quoted);
    char str[256];
    settings_err_t s = settings_get_str(k, str, sizeof str);
    int32_t i;
    settings_err_t in = settings_get_int(k, &i);
    bool b;
    settings_err_t bo = settings_get_bool(k, &b);
    float f;
    settings_err_t fl = settings_get_float(k, test_parse_float, &f);
    GrowBuf t;
    settings_value_t v;
    settings_err_t ty = settings_get_typed(k, &t.buf, test_parse_float, &v);
    // All readers have run by now, whatever the folder, so each one meets the malformed input even
    // though a single result is returned.
    for (settings_err_t e : {raw, fixed, s, in, bo, fl, ty}) {
        EXPECT_TRUE(valid_code(e)) << where;
    }
    if (folder == "bool") {
        return bo;
    }
    if (folder == "integer") {
        return in;
    }
    if (folder == "float") {
        return fl;
    }
    if (folder == "string") {
        return s;
    }
    // Folders not named after a value type, such as control, encoding and key, are judged by the
    // typed lookup.
    return ty;
}

TEST(SettingsCorpus, InvalidFilesGiveErrorsAndNeverCrash) {
    std::set<std::string> accepted;
    int files = 0;
    for (const fs::path &toml : files_in(kCorpus + "/invalid", ".toml")) {
        std::string name = rel(toml, kCorpus + "/invalid");
        // "float/leading-dot.toml" gives "float", which selects the reader whose result counts in
        // run_all().
        std::string folder = name.substr(0, name.find('/'));
        std::string file = read_file(toml);
        SettingsDrive drive;
        drive.write(file);
        std::vector<std::string> keys = candidate_keys(file);
        // A file with no key-like word still has to be put through the readers, so an arbitrary
        // name is looked up.
        if (keys.empty()) {
            keys.push_back("k");
        }
        bool error = false;
        for (const std::string &k : keys) {
            // |= does not short-circuit, so the remaining keys are still tried after an error. One
            // failing key is enough for the file to count as rejected.
            error |= run_all(k, folder, name + ": " + k) != SETTINGS_OK;
        }
        files++;
        if (!error) {
            accepted.insert(name);
            EXPECT_TRUE(kAccepted.count(name)) << name << " is accepted by the reader";
        }
    }
    // The opposite check: an entry whose file now gives an error, or is no longer in the corpus,
    // has to be removed from the list.
    for (const auto &a : kAccepted) {
        EXPECT_TRUE(accepted.count(a.first)) << a.first << " is listed as accepted but gives an error";
    }
    EXPECT_GT(files, 100);
}

}  // namespace
