#include "StringTokenizer.h"
#include "URL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Form {
    const char* text;
    const char* protocol;
    const char* host;
    int port;
    const char* path;
};

std::vector<std::string> tokens(const std::string& text, const std::string& delimiters) {
    StringTokenizer tokenizer(text, delimiters);
    std::vector<std::string> all;
    while (tokenizer.hasMoreTokens())
        all.push_back(tokenizer.nextToken());
    return all;
}

} // namespace

TEST(PlatformUrl, ValidForms) {
    const Form forms[] = {
        {"postgresql://db.example.com:5432/velm", "postgresql", "db.example.com", 5432, "velm"},
        {"postgresql://db.example.com/velm", "postgresql", "db.example.com", 0, "velm"},
        {"postgresql://db.example.com:0/velm", "postgresql", "db.example.com", 0, "velm"},
        {"postgresql://:5433/velm", "postgresql", "", 5433, "velm"},
        {"postgresql://[2001:db8::5]:5432/velm", "postgresql", "2001:db8::5", 5432, "velm"},
        {"postgresql://[::1]/velm", "postgresql", "::1", 0, "velm"},
        {"postgresql://velm:secret@db.example.com:6543/velm", "postgresql", "db.example.com", 6543, "velm"},
        {"odbc://dsn-host", "odbc", "dsn-host", 0, ""},
        {"pgsql+tcp://host:65535/a/b", "pgsql+tcp", "host", 65535, "a/b"},
    };
    for (const auto& form : forms) {
        osk::URL url(form.text);
        ASSERT_TRUE(url.isValid()) << form.text;
        EXPECT_EQ(form.protocol, url.getProtocol()) << form.text;
        EXPECT_EQ(form.host, url.getHost()) << form.text;
        EXPECT_EQ(form.port, url.getPort()) << form.text;
        EXPECT_EQ(form.path, url.getPath()) << form.text;
    }
}

TEST(PlatformUrl, InvalidFormsHaveNoParts) {
    const char* texts[] = {"velm",
                           "velm_test_1234",
                           "",
                           "db.example.com:5432/velm",
                           "://host/velm",
                           "1pg://host/velm",
                           "postgresql://host:65536/velm",
                           "postgresql://host:54x2/velm",
                           "postgresql://host:123456/velm",
                           "postgresql://[2001:db8::5/velm",
                           "postgresql://[::1]x/velm"};
    for (const char* text : texts) {
        osk::URL url(text);
        EXPECT_FALSE(url.isValid()) << text;
        EXPECT_EQ("", url.getProtocol()) << text;
        EXPECT_EQ("", url.getHost()) << text;
        EXPECT_EQ("", url.getPath()) << text;
        EXPECT_EQ(0, url.getPort()) << text;
    }
}

TEST(PlatformStringTokenizer, AdjacentDelimitersYieldNoEmptyTokens) {
    EXPECT_EQ((std::vector<std::string>{"Sun", "Nov", "2", "04", "13", "36", "2026"}),
              tokens("Sun Nov  2 04:13:36 2026", ":- ."));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), tokens(" ,;a,, ;b;:", " ,;:"));
    EXPECT_TRUE(tokens("", " ,").empty());
    EXPECT_TRUE(tokens(" , ", " ,").empty());
    EXPECT_EQ((std::vector<std::string>{"no delimiters"}), tokens("no delimiters", ""));
}

TEST(PlatformStringTokenizer, CountsWhatIsLeft) {
    StringTokenizer tokenizer("nocontacts notfound,other", " ,;:");
    EXPECT_EQ(3, tokenizer.countTokens());
    EXPECT_EQ("nocontacts", tokenizer.nextToken());
    EXPECT_EQ(2, tokenizer.countTokens());
    EXPECT_EQ("notfound", tokenizer.nextToken());
    EXPECT_EQ("other", tokenizer.nextToken());
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    EXPECT_EQ(0, tokenizer.countTokens());
    EXPECT_EQ("", tokenizer.nextToken());
}
