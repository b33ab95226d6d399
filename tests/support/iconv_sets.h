// The 29 code sets of the registry with the name the system's iconv knows each by, for tests
// that check our converters against iconv.
#pragma once

namespace zdbtest {

struct IconvSet {
    const char *name;        // our registry name
    const char *iconv_name;  // iconv's name for the same code set
};

inline constexpr IconvSet kIconvSets[] = {
    {"ISO88591", "ISO-8859-1"},  {"BIG5", "BIG5"},           {"CP1250", "CP1250"},
    {"CP1251", "CP1251"},        {"CP1252", "CP1252"},       {"CP1253", "CP1253"},
    {"CP1254", "CP1254"},        {"CP1255", "CP1255"},       {"CP1256", "CP1256"},
    {"CP1257", "CP1257"},        {"CP1361", "JOHAB"},        {"CP874", "CP874"},
    {"CP932", "CP932"},          {"CP936", "GBK"},           {"CP949", "CP949"},
    {"CP950", "CP950"},          {"GB2312", "GB2312"},       {"ISO88592", "ISO-8859-2"},
    {"ISO88595", "ISO-8859-5"},  {"ISO88596", "ISO-8859-6"}, {"ISO88597", "ISO-8859-7"},
    {"ISO88598", "ISO-8859-8"},  {"ISO88599", "ISO-8859-9"}, {"ISO8859B", "ISO-8859-11"},
    {"ISO8859D", "ISO-8859-13"}, {"JOHAB", "JOHAB"},         {"KANJIEUC", "EUC-JP"},
    {"SHIFTJIS", "SJIS"},        {"WANSUNG", "CP949"},
};

}  // namespace zdbtest
