#include "io/command_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TemplateValues values(const std::string& path, uint64_t announced = 1000)
{
    TemplateValues v;
    v.output_path = path;
    v.udef1 = "one";
    v.udef2 = "two words";
    v.udef3 = "";
    v.time.tm_year = 103;  // 2003
    v.time.tm_mon = 2;     // March
    v.time.tm_mday = 5;
    v.time.tm_hour = 7;
    v.time.tm_min = 8;
    v.time.tm_sec = 9;
    v.time.tm_wday = 3;
    v.announced = announced;
    return v;
}

struct Case {
    TemplateMode mode;
    const char* tmpl;
    const char* path;
    uint64_t announced;
    const char* expected;
};

TEST(ExpandTemplate, TableOfCases)
{
    const Case cases[] = {
        // every placeholder
        {TemplateMode::plain, "%a|%d|%p|%f|%e", "/music/in/take.1.wav", 1000, "/music/in/take.1.wav||/music/in/|take.1|.wav"},
        {TemplateMode::plain, "%f%e", "dir.d/noext", 1000, "noext"},
        {TemplateMode::plain, "%p%f", "plain.wav", 1000, "plain"},
        {TemplateMode::plain, "%1-%2-%3", "x", 1000, "one-two words-"},
        {TemplateMode::plain, "%b %B", "x", 1000, "1000 1044"},
        {TemplateMode::plain, "%b %B", "x", 4294967250ull, "4294967250 4294967294"},
        // from there the header is the 80-byte one of an output that may pass 4 GiB
        {TemplateMode::plain, "%b %B", "x", 4294967251ull, "4294967251 4294967331"},
        {TemplateMode::plain, "%Y %M %D %H %N %S %W", "x", 0, "03 03 05 07 08 09 WED"},
        {TemplateMode::plain, "rec_%Y%M%D.wav", "x", 0, "rec_030305.wav"},
        {TemplateMode::plain, "100%% %^q%^", "x", 0, "100% \"q\""},
        // "%" before another character or at the end stays, the next character counts normally
        {TemplateMode::plain, "a%q b%", "x", 0, "a%q b%"},
        {TemplateMode::plain, "%%%a", "o.wav", 0, "%o.wav"},
        {TemplateMode::plain, "", "x", 0, ""},
        {TemplateMode::plain, "   lead %f", "o.wav", 0, "lead o"},
        // the known encoders are wrapped only for the pipe
        {TemplateMode::pipe, "toneprep stdin out.dat", "/o/out.wav", 1000,
         "pipefeed -dos -adjwave \"/o/out.wav\" -dmysize 1044 -command \"toneprep dummy.dat out.dat\""},
        {TemplateMode::pipe, "RateFix -x %^a b%^", "o.wav", 1000, "pipefeed -dos -command \"RateFix -x %^a b%^\""},
        {TemplateMode::pipe, "medenc STDIN", "o.wav", 5, "pipefeed -dos -v -dmysize 49 -command \"medenc dummy.dat\""},
        {TemplateMode::pipe, "lyraenc -", "o.wav", 5, "pipefeed -dos -v -hide -dmysize 49 -command \"lyraenc -\""},
        {TemplateMode::plain, "toneprep stdin", "o.wav", 5, "toneprep stdin"},
        {TemplateMode::pipe, "flac -o %a -", "o.wav", 5, "flac -o o.wav -"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(expand_template(k.mode, k.tmpl, values(k.path, k.announced)), k.expected) << k.tmpl;
    // -tkxh: the 64-byte header instead
    TemplateValues v = values("x", 4294967251ull);
    v.tkxh = true;
    EXPECT_EQ(expand_template(TemplateMode::plain, "%b %B", v), "4294967251 4294967315");
    // more than two channels: the header's extensible "fmt " body is 24 bytes longer
    TemplateValues six = values("x", 1200);
    six.format = wave_format(6, 48000, 24, 1);
    EXPECT_EQ(expand_template(TemplateMode::plain, "%b %B", six), "1200 1268");
}

TEST(ExpandTemplate, EncjobRunsTheScriptBesideTheProgram)
{
    const std::string s = expand_template(TemplateMode::pipe, "encjob.vbs %a", values("o.wav", 5));
    EXPECT_EQ(s.rfind("pipefeed -dos -v -dmysize 49 -command \"cscript.exe \"/", 0), 0u) << s;
    EXPECT_NE(s.find("/encjob.vbs\" o.wav\""), std::string::npos) << s;
}

TEST(ExpandTemplate, NothingIsCutOffLongPaths)
{
    const std::string path = std::string(3000, 'p') + ".wav";
    EXPECT_EQ(expand_template(TemplateMode::plain, "%a", values(path)), path);
}

using Words = std::vector<std::string>;

TEST(TemplateWords, CutFirstThenExpanded)
{
    struct W {
        TemplateMode mode;
        const char* tmpl;
        const char* path;
        Words expected;
    };
    const W cases[] = {
        {TemplateMode::plain, "  lame  -  %a ", "a b.mp3", {"lame", "-", "a b.mp3"}},
        {TemplateMode::plain, "flac -o %^%a%^ -", "a b.flac", {"flac", "-o", "a b.flac", "-"}},
        {TemplateMode::plain, "x \"%p%f\" y", "/d/o.wav", {"x", "/d/o", "y"}},
        // an empty value adds no word, unless quoted
        {TemplateMode::plain, "x %3 y \"%3\" %^%3%^", "o", {"x", "y", "", ""}},
        // user texts are single words
        {TemplateMode::plain, "tag %2 --%1", "o", {"tag", "two words", "--one"}},
        {TemplateMode::plain, "a%^b 50%", "o", {"a\"b", "50%"}},
        {TemplateMode::plain, "", "o", {}},
        {TemplateMode::pipe, "toneprep stdin %f", "/o/a b.wav", {"pipefeed", "-dos", "-adjwave", "/o/a b.wav", "-dmysize", "1044", "-command", "toneprep dummy.dat a b"}},
        {TemplateMode::pipe, "ratefix %^x y%^", "o", {"pipefeed", "-dos", "-command", "ratefix %^x y%^"}},
    };
    for (const W& k : cases)
        EXPECT_EQ(template_words(k.mode, k.tmpl, values(k.path)), k.expected) << k.tmpl;
}

TEST(TemplateWords, HostileValuesStayOneArgument)
{
    const char* hostile[] = {
        "a b.wav", "q\"uote.wav", "x; rm -rf y.wav", "$(touch pwned).wav", "`id`.wav", "it's %a.wav", "\" x \".wav",
    };
    for (const char* path : hostile) {
        TemplateValues v = values(path);
        v.udef1 = path;
        EXPECT_EQ(template_words(TemplateMode::plain, "cmd %a %^%a%^ \"%1\" %1", v),
                  (Words{"cmd", path, path, path, path}))
            << path;
    }
}

}  // namespace
