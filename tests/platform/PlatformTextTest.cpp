// The platform's text parsers as tables of input and outcome: URIs, URLs, SIP addresses, variables, stored passwords.
#include "AppProperties.h"
#include "CryptKeyFile.h"
#include "Crypt.h"
#include "Hashtable.h"
#include "SipAddr.h"
#include "StringTokenizer.h"
#include "TempDirectory.h"
#include "TraceCapture.h"
#include "URL.h"
#include "Uri.h"
#include "VariableSubstitution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string show(const char* part) {
    return part != nullptr ? part : "-";
}

// The parts of a URI joined by '|', "-" for an absent part.
std::string parts(const osk::Uri& uri) {
    return show(uri.getProtocol()) + "|" + show(uri.getUser()) + "|" + show(uri.getPassword()) + "|" +
           show(uri.getHost()) + "|" + std::to_string(uri.getPort()) + "|" + show(uri.getParameters()) + "|" +
           show(uri.getHeaders());
}

struct Case {
    const char* text;
    const char* expected;
};

// The Crypt trace lines written while `work` runs; failures are written with the channel off.
std::vector<std::string> traced(const std::function<void()>& work) {
    velmtest::TraceCapture capture({});
    work();
    return capture.lines("Crypt");
}

bool startsWith(const std::vector<std::string>& lines, const std::string& start) {
    return lines.size() == 1 && lines[0].compare(0, start.size(), start) == 0;
}

} // namespace

TEST(PlatformUri, ValidUrisGiveTheirParts) {
    const Case cases[] = {
        {"sip:alice@atlanta.com", "sip|alice|-|atlanta.com|0|-|-"},
        {"sips:bob@192.0.2.4:5061", "sips|bob|-|192.0.2.4|5061|-|-"},
        {"sip:example.com", "sip|-|-|example.com|0|-|-"},
        {"sip:+1-212-555-0101;npdi;rn=+1-212-555-0000@example.com;user=phone",
         "sip|+1-212-555-0101;npdi;rn=+1-212-555-0000|-|example.com|0|user=phone|-"},
        {"sip:alice:secret@[2001:db8::10]:5070;transport=tcp;lr", "sip|alice|secret|[2001:db8::10]|5070|transport=tcp;lr|-"},
        {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
         "sip|alice|-|atlanta.com|0|-|subject=project%20x&priority=urgent"},
        {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
         "sip|-|-|biloxi.com|0|transport=tcp;method=REGISTER|to=sip:bob%40biloxi.com"},
        {"sip:alice%20smith@host-1.example.com.", "sip|alice%20smith|-|host-1.example.com.|0|-|-"},
        {"SIP:Alice@AtLanTa.CoM:65535", "SIP|Alice|-|AtLanTa.CoM|65535|-|-"},
        {"sip:us%40er%3A1:pa%3Ass@host", "sip|us%40er%3A1|pa%3Ass|host|0|-|-"},
    };
    for (const auto& c : cases) {
        osk::Uri uri(c.text);
        ASSERT_TRUE(uri.isValid()) << c.text << ": " << uri.errorMessage();
        EXPECT_STREQ("", uri.errorMessage());
        EXPECT_EQ(c.expected, parts(uri)) << c.text;
    }
    osk::Uri escaped(std::string("sip:%61lice@atlanta.com;transport=TCP"));
    EXPECT_EQ("sip|alice|-|atlanta.com|0|transport=TCP|-", parts(escaped)) << "escapes come back in canonical form";
}

TEST(PlatformUri, InvalidTextsSayWhyAndHaveNoParts) {
    const std::string malformed = "not a SIP URI: malformed (user, host, port or parameters)";
    const std::string blankEscape = "not a SIP URI: a parameter or header starts or ends with an escaped blank";
    const std::string badEscape = "not a SIP URI: '%' starts no escape of a character";
    const std::pair<const char*, std::string> cases[] = {
        {"", "empty URI"}, {"alice@atlanta.com", "not a SIP URI: no scheme"},
        {"http://www.example.com", "not a SIP or SIPS URI: scheme \"http\""},
        {"tel:+1-201-555-0123", "not a SIP or SIPS URI: scheme \"tel\""},
        {"sip:", malformed}, {"sip:alice@", malformed},
        {"sip:@atlanta.com", "not a SIP URI: empty user part before '@'"},
        {"sip:atlanta.com;%20;lr", blankEscape}, {"sip:a@atlanta.com;x=%20;lr", blankEscape},
        {"sip:atlanta.com?subject=hi%0D", blankEscape},
        {"sip:alice @atlanta.com", "not a SIP URI: it contains a blank or control character"},
        {"sip:alice@atlanta.com\r\n", "not a SIP URI: it contains a blank or control character"},
        {"sip:alice@atlanta.com:abc", "not a SIP URI: invalid port \"abc\""},
        {"sip:alice@atlanta.com:70000", "not a SIP URI: invalid port \"70000\""},
        {"sip:alice@atlanta.com:0", "not a SIP URI: invalid port \"0\""},
        {"sip:alice@[2001:db8::1", "not a SIP URI: invalid IPv6 host \"[2001:db8:\""},
        {"sip:alice@[example.com]", "not a SIP URI: invalid IPv6 host \"example.com\""},
        {"sip:alice@[::g]", "not a SIP URI: invalid IPv6 host \"::g\""},
        {"sip:alice@256.1.1.1", "not a SIP URI: invalid host \"256.1.1.1\""},
        {"sip:alice@-bad.example.com", "not a SIP URI: invalid host \"-bad.example.com\""},
        {"sip:alice@a..b", "not a SIP URI: invalid host \"a..b\""},
        {"sip:alice@under_score.com", "not a SIP URI: invalid host \"under_score.com\""},
        {"sip:%@atlanta.com", badEscape}, {"sip:al%zzice@atlanta.com", badEscape}, {"sip:alice%00@atlanta.com", badEscape},
        {"sip:alice@atlanta.com;tag=%4", badEscape}, {"sip:alice@atlanta.com?subject=%\xff\xff", badEscape},
        {nullptr, "no URI given"},
    };
    for (const auto& c : cases) {
        osk::Uri uri(c.first);
        EXPECT_FALSE(uri.isValid()) << show(c.first);
        EXPECT_EQ(c.second, uri.errorMessage()) << show(c.first);
        EXPECT_EQ("-|-|-|-|0|-|-", parts(uri)) << show(c.first);
    }
}

TEST(PlatformUrl, FormsGiveTheirPartsOrNone) {
    const Case cases[] = {
        {"postgresql://db.example.com:5432/velm", "postgresql|db.example.com|5432|velm"},
        {"postgresql://db.example.com:0/velm", "postgresql|db.example.com|0|velm"}, {"postgresql://:5433/velm", "postgresql||5433|velm"},
        {"postgresql://[2001:db8::5]:5432/velm", "postgresql|2001:db8::5|5432|velm"},
        {"postgresql://velm:secret@db.example.com:6543/velm", "postgresql|db.example.com|6543|velm"},
        {"postgresql://[::1]/velm", "postgresql|::1|0|velm"}, {"odbc://dsn-host", "odbc|dsn-host|0|"},
        {"pgsql+tcp://host:65535/a/b", "pgsql+tcp|host|65535|a/b"},
        {"postgresql://%2Frun%2Fvelm:5433/velm%5Fa", "postgresql|/run/velm|5433|velm_a"},
        {"postgresql://%2frun/velm", "postgresql|/run|0|velm"}, {"postgresql://%2/velm", nullptr},
        {"postgresql://host/velm%g1", nullptr}, {"postgresql://host/velm%", nullptr},
        {"velm_test_1234", nullptr}, {"", nullptr}, {"db.example.com:5432/velm", nullptr}, {"://host/velm", nullptr},
        {"1pg://host/velm", nullptr}, {"postgresql://host:65536/velm", nullptr}, {"postgresql://host:54x2/velm", nullptr},
        {"postgresql://host:123456/velm", nullptr}, {"postgresql://[2001:db8::5/velm", nullptr},
        {"postgresql://[::1]x/velm", nullptr},
    };
    for (const auto& c : cases) {
        osk::URL url(c.text);
        EXPECT_EQ(c.expected != nullptr, url.isValid()) << c.text;
        EXPECT_EQ(c.expected != nullptr ? c.expected : "||0|",
                  url.getProtocol() + "|" + url.getHost() + "|" + std::to_string(url.getPort()) + "|" + url.getPath())
            << c.text;
    }
}

TEST(PlatformStringTokenizer, AdjacentDelimitersYieldNoEmptyTokensAndCountsTellWhatIsLeft) {
    const std::pair<Case, const char*> cases[] = {{{"Sun Nov  2 04:13:36 2026", ":- ."}, "Sun|Nov|2|04|13|36|2026|"},
                                                  {{" ,;a,, ;b;:", " ,;:"}, "a|b|"}, {{"", " ,"}, ""}, {{" , ", " ,"}, ""},
                                                  {{"no delimiters", ""}, "no delimiters|"}};
    for (const auto& c : cases) {
        StringTokenizer tokenizer(c.first.text, c.first.expected);
        std::string all;
        const std::string expected = c.second;
        for (auto left = std::count(expected.begin(), expected.end(), '|'); tokenizer.hasMoreTokens(); --left) {
            EXPECT_EQ(left, tokenizer.countTokens());
            all += tokenizer.nextToken() + "|";
        }
        EXPECT_EQ(expected, all);
        EXPECT_EQ(0, tokenizer.countTokens());
        EXPECT_EQ("", tokenizer.nextToken());
    }
}

// Rows of (unregistering contact, stored contact, whether they match, detail); a null detail is any non-empty one.
// URI parameters of a Contact value belong to the URI only inside angle brackets; after a bare addr-spec they are
// header parameters. The answer is the same both ways round.
TEST(PlatformSipAddr, ContactsMatchAsEquivalentUrisAndSayWhy) {
    const struct Row {
        const char *unregistering, *stored;
        bool match;
        const char* detail;
    } cases[] = {
        {"<sip:%61lice@atlanta.com;transport=TCP>", "<sip:alice@AtLanTa.CoM;Transport=tcp>", true, nullptr},
        {"<sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com>",
         "<sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com>", true, nullptr},
        {"<sip:alice@atlanta.com?subject=project%20x&priority=urgent>",
         "<sip:alice@atlanta.com?priority=urgent&subject=project%20x>", true, nullptr},
        {"<sip:alice@atlanta.com;transport=tcp>;expires=60", "<sip:alice@atlanta.com;transport=tcp>;expires=60", true, ""},
        {"sip:alice@atlanta.com", "sip:alice@ATLANTA.com", true, "host letter case"},
        {"<sip:alice@atlanta.com>", "<sip:alice@atlanta.com;lr>", true, "parameter in one URI only: lr"},
        {"sip:alice@[2001:DB8::1]", "sip:alice@[2001:db8:0:0::1]", true, "IPv6 address written differently"},
        {"\"Alice\" <sip:alice@192.0.2.10:5060;transport=tcp>;expires=0",
         "<sip:alice@192.0.2.10:5060;transport=tcp>;expires=3600;q=0.8", true,
         "display name ignored; header parameters ignored: expires, q"},
        {"sip:alice@192.0.2.10;expires=0", "Alice <sip:alice@192.0.2.10>", true,
         "display name ignored; header parameters ignored: expires"},
        {"<sip:+4930123;npdi@gw.example.com;user=phone>;+sip.instance=\"<urn:uuid:1>\"",
         "<sip:+4930123;npdi@gw.example.com;user=phone>", true, "header parameters ignored: +sip.instance"},
        {"<sip:alice@192.0.2.10;transport=tcp>;expires=0", "sip:alice@192.0.2.10;transport=tcp", false,
         "parameter transport in one URI only"},
        {"<SIP:ALICE@AtLanTa.CoM;Transport=udp>", "<sip:alice@AtLanTa.CoM;Transport=UDP>", false, "users differ"},
        {"<sip:bob@biloxi.com>", "<sip:bob@biloxi.com:5060>", false, "port given in one URI only"},
        {"<sip:bob@biloxi.com>", "<sip:bob@biloxi.com;transport=udp>", false, "parameter transport in one URI only"},
        {"<sip:carol@chicago.com>", "<sip:carol@chicago.com?Subject=next%20meeting>", false, "headers differ"},
        {"<sip:bob@phone21.boxesbybob.com>", "<sip:bob@192.0.2.4>", false, "hosts differ"},
        {"<sip:carol@chicago.com;security=on>", "<sip:carol@chicago.com;security=off>", false, "parameter security differs"},
        {"<sip:alice@atlanta.com>", "<sips:alice@atlanta.com>", false, "schemes differ"},
        {"<sip:alice:one@atlanta.com>", "<sip:alice:two@atlanta.com>", false, "passwords differ"},
        {"<sip:alice@atlanta.com:5060>", "<sip:alice@atlanta.com:5070>", false, "ports differ"},
        {"<sip:alice@atlanta.com;user=phone>", "<sip:alice@atlanta.com>", false, "parameter user in one URI only"},
        {"<sip:alice@atlanta.com;maddr=239.255.255.1>", "<sip:alice@atlanta.com>", false, "parameter maddr in one URI only"},
        {"<sip:alice@atlanta.com;ttl=15>", "<sip:alice@atlanta.com>", false, "parameter ttl in one URI only"},
        {"<sip:alice@atlanta.com;method=INVITE>", "<sip:alice@atlanta.com>", false, "parameter method in one URI only"},
        {"<sip:alice@atlanta.com?Subject=x>", "<sip:alice@atlanta.com?Subject=X>", false, "headers differ"},
        {"<sip:[2001:db8::1]>", "<sip:[2001:db8::2]>", false, "hosts differ"},
        // Repeated parameters and headers.
        {"<sip:a;dr=x;dr>", "<sip:a;dr=x>", false, nullptr},
        {"<sip:a@h;dr=x;dr=y>", "<sip:a@h;DR=X;dr=Y>", true, nullptr},
        {"<sip:a@h;dr=x;dr=y>", "<sip:a@h;dr=y;dr=x>", false, "parameter dr differs"},
        {"<sip:a@h;dr=x;dr=x>", "<sip:a@h;dr=x>", false, nullptr}, {"<sip:a@h;lr;lr>", "<sip:a@h>", true, nullptr},
        {"<sip:a@h;transport=tcp;transport=udp>", "<sip:a@h;transport=tcp>", false, nullptr},
        {"<sip:a@h?h=1&h=1>", "<sip:a@h?h=1&h=2>", false, nullptr}, {"<sip:a@h?h=1&h=1>", "<sip:a@h?h=1>", false, nullptr},
        {"<sip:a@h?h=1&h=2>", "<sip:a@h?H=2&h=1>", true, nullptr}, {"<sip:a@h?h>", "<sip:a@h?h=>", false, nullptr},
        // Texts that are no SIP address never match.
        {"*", "*", false, nullptr}, {"garbage", "garbage", false, nullptr},
        {"<sip:alice@atlanta.com", "sip:alice@atlanta.com", false, nullptr},
        {"<tel:+1-201-555-0123>", "<tel:+1-201-555-0123>", false, nullptr},
        {"*", "sip:alice@atlanta.com", false, "'*' names no single contact"},
        {"sip:alice@atlanta.com", "<http://www.example.com>", false,
         "not a SIP address: not a SIP or SIPS URI: scheme \"http\""},
    };
    for (const auto& c : cases) {
        std::string detail = "stale";
        EXPECT_EQ(c.match, velm::SipAddr::addressMatches(c.unregistering, c.stored, detail)) << c.unregistering;
        EXPECT_EQ(c.detail != nullptr ? c.detail : detail.empty() ? "<none>" : detail, detail) << c.unregistering;
        EXPECT_EQ(c.match, velm::SipAddr::addressMatches(c.stored, c.unregistering, detail)) << c.stored;
    }
}

TEST(PlatformVariableSubstitution, VariablesExpandAndEverythingElseStaysAsWritten) {
    Hashtable table;
    for (const auto& entry : std::vector<std::pair<std::string, std::string>>{
             {"protocol", "sip"}, {"user", "+4930123"}, {"host", "example.com"}, {"port", "5070"},
             {"parameters", "user=phone"}, {"empty", ""}, {"money", "$user"}})
        table.put(entry.first, entry.second);
    const struct Row {
        const char *text, *marker, *expected;
    } cases[] = {
        {"$protocol:$user@gw.example.net:$port;$parameters", "$", "sip:+4930123@gw.example.net:5070;user=phone"},
        {"${protocol}:${user}@${host}", "$", "sip:+4930123@example.com"},
        {"${host}name", "$", "example.comname"}, {"sip:$empty@$host", "$", "sip:@example.com"},
        {"no variables at all", "$", "no variables at all"}, {"", "$", ""},
        // Unknown names (the longest name counts, in its letter case) and markers that start no name stay.
        {"$hostname", "$", "$hostname"}, {"${hostname}:$port", "$", "${hostname}:5070"}, {"$USER", "$", "$USER"},
        {"sip:$password@$host", "$", "sip:$password@example.com"}, {"cost $5 and 100$", "$", "cost $5 and 100$"},
        {"$ user", "$", "$ user"}, {"${user", "$", "${user"}, {"${}$host", "$", "${}example.com"},
        {"$$$user", "$", "$+4930123"}, {"$$user", "$", "$user"}, {"$$$$", "$", "$$"},
        {"$money", "$", "$user"},  // values are not expanded again
        {"sip:%user@%{host} %%", "%", "sip:+4930123@example.com %"},
        {"@@user and $user", "@@", "+4930123 and $user"},
        {"$user", "", "$user"},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        VariableSubstitution::subst(c.text, out, table, c.marker);
        EXPECT_EQ(c.expected, out) << c.text << " with marker " << c.marker;
    }
    std::string address = "sip:$user@$host";
    VariableSubstitution::subst(address, address, table, "$");
    EXPECT_EQ("sip:+4930123@example.com", address) << "the output may be the input";
}

TEST(PlatformCrypt, AwkwardPasswordsComeBackAndAreStoredDifferentlyEachTime) {
    velmtest::CryptKeyFile key;
    const std::string passwords[] = {"secret", "", "pass word with blanks", std::string("nul\0inside", 10),
                                     "\xc3\xa4\xc3\xb6\xc3\xbc unicode", std::string(5000, 'x')};
    for (const auto& password : passwords) {
        std::string stored = Crypt::encrypt(password);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(std::string::npos, stored.find(password.empty() ? std::string("\x01") : password));
        EXPECT_EQ(password, Crypt::decrypt(stored));
        EXPECT_NE(stored, Crypt::encrypt(password));
    }
}

TEST(PlatformCrypt, StoredTextsThatFailSayWhy) {
    std::string foreign;
    {
        velmtest::CryptKeyFile other;
        foreign = Crypt::encrypt("secret");
    }
    velmtest::CryptKeyFile key;
    std::string stored = Crypt::encrypt("secret");
    // Positions inside full base64 groups, where every bit counts: a change in
    // the last group may touch only padding bits and fail decoding instead.
    auto altered = [&](size_t position) {
        std::string text = stored;
        text[position] = text[position] == 'A' ? 'B' : 'A';
        return text;
    };
    const std::string authentication = "stored password fails authentication";
    const std::string tooShort = "stored password is too short";
    const std::pair<std::string, std::string> cases[] = {
        {altered(0), authentication}, {altered(stored.size() / 2), authentication},
        {altered(stored.size() - 5), authentication}, {foreign, authentication},
        {stored.substr(0, stored.size() - 4), authentication}, {stored.substr(0, 8), tooShort},
        {"c2VjcmV0", tooShort}, {"", tooShort},
        {"plaintext password!", "stored password is not base64 text"},
    };
    for (const auto& c : cases) {
        std::string plain = "stale";
        EXPECT_TRUE(startsWith(traced([&] { plain = Crypt::decrypt(c.first); }), c.second)) << c.first;
        EXPECT_EQ("", plain) << c.first;
    }
}

TEST(PlatformCrypt, MissingOrBadKeyFileIsAClearError) {
    velmtest::TempDirectory directory;
    std::string missing = directory.path() + "/absent.key";
    const std::pair<std::string, std::string> cases[] = {
        {"", "no key file configured ([Crypt] KeyFile)"},
        {missing, "cannot read key file " + missing + ": No such file or directory"},
        {directory.write("short.key", std::string(31, 'k')), "key file " + directory.path() + "/short.key must hold"},
        {directory.write("long.key", std::string(33, 'k')), "key file " + directory.path() + "/long.key must hold"},
        {directory.write("empty.key", ""), "key file " + directory.path() + "/empty.key must hold exactly 32 bytes"},
    };
    for (const auto& c : cases) {
        velm::AppProperties::set("Crypt", "KeyFile", c.first.empty() ? nullptr : c.first.c_str());
        std::string stored = "stale";
        EXPECT_TRUE(startsWith(traced([&] { stored = Crypt::encrypt("secret"); }), c.second)) << c.first;
        EXPECT_EQ("", stored) << c.first;
        EXPECT_TRUE(startsWith(traced([&] { stored = Crypt::decrypt("AAAA"); }), c.second)) << c.first;
        EXPECT_EQ("", stored) << c.first;
    }
}
