/*
 * Turns GoogleTest's XML into a list of outcomes, and writes a one-test document of the same
 * shape. The reader walks the text from one '<' to the next, keeping a stack of the open elements'
 * names. An opening tag is parsed with its attributes; a test case is then held back while its
 * children say whether it failed or was skipped, and becomes an outcome when it ends. Malformed
 * markup stops the walk with false. The writer escapes what it is given, and begins its message
 * with a filler line because the reader drops the first line of a skip's message.
 */
#include "results.h"

#include "text.h"

#include <stdlib.h>
#include <string.h>

#include <map>

namespace
{
// An opening or self-closing tag, its attribute values already unescaped.
struct Tag
{
    std::string name;
    std::map<std::string, std::string> attributes;
    bool empty = false;   // <name ... />
};

// ASCII only: a name with another character in it ends there, and ReadTag then refuses the tag.
bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
}

// Expects a code point of at most 0x10FFFF, which Unescape has checked. The lead byte tells the
// length and each later byte carries six bits: 0xE9 becomes C3 A9, and 0xD55C becomes ED 95 9C.
void AppendUtf8(unsigned long codePoint, std::string* text)
{
    if (codePoint < 0x80)
    {
        text->push_back(codePoint);
    }
    else if (codePoint < 0x800)
    {
        text->push_back(0xC0 | (codePoint >> 6));
        text->push_back(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        text->push_back(0xE0 | (codePoint >> 12));
        text->push_back(0x80 | ((codePoint >> 6) & 0x3F));
        text->push_back(0x80 | (codePoint & 0x3F));
    }
    else
    {
        text->push_back(0xF0 | (codePoint >> 18));
        text->push_back(0x80 | ((codePoint >> 12) & 0x3F));
        text->push_back(0x80 | ((codePoint >> 6) & 0x3F));
        text->push_back(0x80 | (codePoint & 0x3F));
    }
}

// An attribute's value with its references replaced by what they stand for.
bool Unescape(const std::string& raw, std::string* value)
{
    // The five names that XML itself defines. No document can add more here, since Read refuses
    // declarations.
    static const std::pair<const char*, char> kNamed[] = {
        { "lt", '<' }, { "gt", '>' }, { "amp", '&' }, { "quot", '"' }, { "apos", '\'' },
    };
    value->clear();
    for (size_t at = 0; at < raw.size(); ++at)
    {
        // XML forbids a bare '<' in a value; one here often means that a closing quote is missing.
        if (raw[at] == '<')
            return false;
        if (raw[at] != '&')
        {
            value->push_back(raw[at]);
            continue;
        }
        size_t end = raw.find(';', at);
        if (end == std::string::npos)
            return false;
        std::string reference = raw.substr(at + 1, end - at - 1);
        bool known = false;
        for (const auto& named : kNamed)
            if (reference == named.first)
            {
                value->push_back(named.second);
                known = true;
            }
        // The size test keeps reference[1] in range. "&#x0A;" gives the reference "#x0A", the
        // digits "0A" and so a line feed.
        if (!known && reference.size() > 1 && reference[0] == '#')
        {
            bool hex = reference[1] == 'x';
            std::string digits = reference.substr(hex ? 2 : 1);
            char* stop = nullptr;
            unsigned long codePoint = strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            // Refuses "&#x;" (no digits), "&#12z;" (stop is left at the 'z') and zero, which XML
            // does not allow. The upper bound also catches a number too large for strtoul, which
            // then returns ULONG_MAX.
            if (digits.empty() || *stop != '\0' || codePoint == 0 || codePoint > 0x10FFFF)
                return false;
            AppendUtf8(codePoint, value);
            known = true;
        }
        if (!known)
            return false;
        // Leaves at on the ';', which the loop's own step then passes.
        at = end;
    }
    return true;
}

// The tag that begins at xml[at] ('<'); *next is where the text after it begins.
bool ReadTag(const std::string& xml, size_t at, Tag* tag, size_t* next)
{
    size_t i = at + 1;
    while (i < xml.size() && IsNameCharacter(xml[i]))
        ++i;
    tag->name = xml.substr(at + 1, i - at - 1);
    tag->attributes.clear();
    tag->empty = false;
    if (tag->name.empty())
        return false;
    for (;;)
    {
        // Kept to tell, further down, whether blanks stood before the next attribute.
        size_t blanks = i;
        while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\t' || xml[i] == '\r' || xml[i] == '\n'))
            ++i;
        if (i >= xml.size())
            return false;
        if (xml[i] == '>' || xml.compare(i, 2, "/>") == 0)
        {
            tag->empty = xml[i] == '/';
            *next = i + (tag->empty ? 2 : 1);
            return true;
        }
        // Reached when neither a blank nor the tag's end follows, as in a="1"b="2" or after a
        // character that no name may hold.
        if (i == blanks)
            return false;   // attributes stand apart
        size_t nameStart = i;
        while (i < xml.size() && IsNameCharacter(xml[i]))
            ++i;
        std::string name = xml.substr(nameStart, i - nameStart);
        while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\t'))
            ++i;
        if (name.empty() || i >= xml.size() || xml[i] != '=')
            return false;
        ++i;
        while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\t'))
            ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\''))
            return false;
        // The value ends at the same kind of quote that began it, so the other kind may stand
        // inside.
        size_t close = xml.find(xml[i], i + 1);
        if (close == std::string::npos)
            return false;
        std::string value;
        // A repeated attribute is refused, as XML requires, rather than letting one value silently
        // win.
        if (!Unescape(xml.substr(i + 1, close - i - 1), &value) || tag->attributes.count(name))
            return false;
        tag->attributes[name] = value;
        i = close + 1;
    }
}

// A missing attribute and an empty one look alike to the caller; AddTo relies on this for test
// cases without a class name.
std::string Attribute(const Tag& tag, const char* name)
{
    auto found = tag.attributes.find(name);
    return found == tag.attributes.end() ? std::string() : found->second;
}

// GoogleTest begins a failure's or a skip's message with the file and line
// it was reported at; what follows is the test's own word.
std::string ReasonOf(const std::string& message)
{
    // "a.cpp:12\nno network\n  here" gives "no network here". A message of a single line holds
    // only the place, so its reason is empty.
    size_t lineEnd = message.find('\n');
    std::string reason;
    for (const std::string& line : Lines(lineEnd == std::string::npos ? std::string() : message.substr(lineEnd + 1)))
    {
        std::string trimmed = Trim(line);
        if (trimmed.empty())
            continue;
        if (!reason.empty())
            reason += ' ';
        reason += trimmed;
    }
    return reason;
}

// One test case as it is read.
struct CaseBeingRead
{
    // The name of the suite around the case, used when the case has no class name.
    std::string suite;
    Tag tag;
    bool failed = false;
    bool skipped = false;
    std::string skipMessage;

    void AddTo(std::vector<TestOutcome>* outcomes) const
    {
        // Disabled or filtered-out tests are listed in the file too, but give no outcome.
        if (Attribute(tag, "status") == "notrun" || Attribute(tag, "result") == "suppressed")
            return;
        // A failure outside any test (in a global set-up, say) comes as a
        // test case without a class name, in a suite that says so.
        std::string className = Attribute(tag, "classname");
        std::string name = className.empty() ? suite : className;
        std::string test = Attribute(tag, "name");
        if (!test.empty())
            name += "." + test;
        // Failure is tested first, so a case that both failed and was skipped counts as failed. A
        // skip known only from the result attribute has an empty reason.
        if (failed)
            outcomes->push_back({ TestOutcome::Failed, name, std::string() });
        else if (skipped || Attribute(tag, "result") == "skipped")
            outcomes->push_back({ TestOutcome::Skipped, name, ReasonOf(skipMessage) });
        else
            outcomes->push_back({ TestOutcome::Passed, name, std::string() });
    }
};

// Looks at from up to but not including to; an empty range counts as blank.
bool OnlyBlanks(const std::string& xml, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (xml[i] != ' ' && xml[i] != '\t' && xml[i] != '\r' && xml[i] != '\n')
            return false;
    return true;
}

// GoogleTest's XML read one piece of markup at a time: what is skipped, a
// closing tag, an opening one; each false where the file is not such XML.
class ResultsReader
{
public:
    // Keeps a reference to the text, which must outlive the reader.
    ResultsReader(const std::string& xml, std::vector<TestOutcome>* outcomes) : m_xml(xml), m_outcomes(outcomes) {}

    bool Read()
    {
        m_outcomes->clear();
        // Steps over a UTF-8 byte order mark, which would otherwise count as text outside the
        // root.
        size_t at = StartsWith(m_xml, "\xEF\xBB\xBF") ? 3 : 0;
        while (at < m_xml.size())
        {
            // With no '<' left, the rest of the text is still checked as if markup stood at the
            // end, and then the loop stops.
            size_t lt = m_xml.find('<', at);
            if (lt == std::string::npos)
                lt = m_xml.size();
            // Text stands only inside the root, and holds no markup of its own.
            if (m_open.empty() && !OnlyBlanks(m_xml, at, lt))
                return false;
            if (lt == m_xml.size())
                break;
            bool skipped = false;
            if (!Skip(lt, &at, &skipped))
                return false;
            if (skipped)
                continue;
            // Must come after Skip, because comments and character data begin with "<!" as well.
            if (m_xml.compare(lt, 2, "<!") == 0)
                return false;   // a declaration: GoogleTest writes none
            if (!(m_xml.compare(lt, 2, "</") == 0 ? Close(lt, &at) : Open(lt, &at)))
                return false;
        }
        // A file cut short leaves names on the stack, and an empty one has shown no root; both are
        // refused.
        return m_rootSeen && m_open.empty();
    }

private:
    // Comments, character data and processing instructions.
    bool Skip(size_t lt, size_t* at, bool* skipped) const
    {
        struct
        {
            const char* begin;
            const char* end;
            // Character data may stand only inside the root; comments and processing instructions
            // may stand outside it too.
            bool insideOnly;
        } const kSkipped[] = { { "<!--", "-->", false }, { "<![CDATA[", "]]>", true }, { "<?", "?>", false } };
        for (const auto& kind : kSkipped)
        {
            if (m_xml.compare(lt, strlen(kind.begin), kind.begin) != 0)
                continue;
            // The search starts after the opening mark, so that "<!-->" is not taken for a whole
            // comment.
            size_t end = m_xml.find(kind.end, lt + strlen(kind.begin));
            if (end == std::string::npos || (kind.insideOnly && m_open.empty()))
                return false;
            *at = end + strlen(kind.end);
            *skipped = true;
            break;
        }
        return true;
    }

    // The name must be that of the innermost open element, so crossed or surplus closing tags
    // fail. Trim lets blanks stand before the '>'.
    bool Close(size_t lt, size_t* at)
    {
        size_t gt = m_xml.find('>', lt);
        if (gt == std::string::npos || m_open.empty() || Trim(m_xml.substr(lt + 2, gt - lt - 2)) != m_open.back())
            return false;
        // Only now have all the case's children been read, so its outcome is settled.
        if (m_open.back() == "testcase" && m_inCase)
        {
            m_case.AddTo(m_outcomes);
            m_inCase = false;
        }
        m_open.pop_back();
        *at = gt + 1;
        return true;
    }

    bool Open(size_t lt, size_t* at)
    {
        Tag tag;
        if (!ReadTag(m_xml, lt, &tag, at))
            return false;
        // The stack is empty only outside the root, so this admits one root, named testsuites, and
        // refuses a second.
        if (m_open.empty())
        {
            if (m_rootSeen || tag.name != "testsuites")
                return false;
            m_rootSeen = true;
        }
        if (tag.name == "testsuite")
            m_suite = Attribute(tag, "name");
        if (tag.name == "testcase")
        {
            // There is room for one case at a time; a nested one would overwrite the outer case
            // before it was added.
            if (m_inCase)
                return false;
            m_case = CaseBeingRead();
            m_case.suite = m_suite;
            m_case.tag = tag;
            m_inCase = true;
        }
        if (m_inCase && tag.name == "failure")
            m_case.failed = true;
        // The first skip's message is kept if a case holds several.
        if (m_inCase && tag.name == "skipped" && !m_case.skipped)
        {
            m_case.skipped = true;
            m_case.skipMessage = Attribute(tag, "message");
        }
        // A self-closing tag has no closing tag to come, so it stays off the stack, and a test
        // case written that way is added here instead of in Close.
        if (!tag.empty)
            m_open.push_back(tag.name);
        else if (tag.name == "testcase")
        {
            m_case.AddTo(m_outcomes);
            m_inCase = false;
        }
        return true;
    }

    const std::string& m_xml;
    std::vector<TestOutcome>* m_outcomes;
    // Names of the elements now open, the root first and the innermost last.
    std::vector<std::string> m_open;
    bool m_rootSeen = false;
    std::string m_suite;
    CaseBeingRead m_case;
    // While this is false, m_case holds nothing current, and failure or skipped elements are
    // passed over.
    bool m_inCase = false;
};
} // namespace

// On false, outcomes may still hold the cases read before the fault, so the result must be checked
// before the list is used.
bool ReadResults(const std::string& xml, std::vector<TestOutcome>* outcomes)
{
    return ResultsReader(xml, outcomes).Read();
}

namespace
{
// XML 1.0 allows no other control characters, not even as references.
bool Allowed(unsigned char c)
{
    // Bytes from 0x80 up pass, which keeps UTF-8 sequences whole. This needs the unsigned
    // parameter: as a negative char they would fail the comparison.
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

std::string EscapeAttribute(const std::string& text)
{
    std::string escaped;
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        // Line breaks and tabs are written as references because XML parsers turn raw ones in an
        // attribute into spaces, and ReasonOf needs the first line break.
        case '\n': escaped += "&#x0A;"; break;
        case '\r': escaped += "&#x0D;"; break;
        case '\t': escaped += "&#x09;"; break;
        default:
            if (Allowed(c))
                escaped.push_back(c);
        }
    }
    return escaped;
}

std::string CharacterData(const std::string& text)
{
    std::string data = "<![CDATA[";
    for (size_t i = 0; i < text.size(); ++i)
    {
        // "]]>" would end the section early, so it is split over two: "a]]>b" becomes one section
        // holding "a]]" and another holding ">b". The extra two steps pass the rest of the mark.
        if (text.compare(i, 3, "]]>") == 0)
        {
            data += "]]]]><![CDATA[>";
            i += 2;
        }
        else if (Allowed(text[i]))
        {
            data.push_back(text[i]);
        }
    }
    return data + "]]>";
}
} // namespace

std::string RunnersResults(const std::string& suite, const std::string& test, TestOutcome::Kind kind,
                           const std::string& message, const std::string& detail, double seconds)
{
    // Any kind but Failed is written as a skip.
    bool failed = kind == TestOutcome::Failed;
    std::string time = Format("%.3f", seconds);
    std::string counts = Format("tests=\"1\" failures=\"%d\" disabled=\"0\"", failed ? 1 : 0);
    std::string element = failed ? "failure" : "skipped";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites " + counts + " errors=\"0\" time=\"" + time + "\" name=\"AllTests\">\n";
    xml += "  <testsuite name=\"" + EscapeAttribute(suite) + "\" " + counts +
           Format(" skipped=\"%d\"", failed ? 0 : 1) + " errors=\"0\" time=\"" + time + "\">\n";
    // The status "run" matters: with "notrun" AddTo would drop the case. The class name repeats
    // the suite, so it reads back as Suite.Test.
    xml += "    <testcase name=\"" + EscapeAttribute(test) + "\" status=\"run\" result=\"" +
           (failed ? "completed" : "skipped") + "\" time=\"" + time + "\" classname=\"" + EscapeAttribute(suite) +
           "\">\n";
    // The first line where GoogleTest puts a file and line: here, the runner.
    std::string said = "runner\n" + message;
    // The attribute carries only the message, from which a skip's reason is read back; the detail
    // goes into the element's text alone, which ReadResults passes over.
    xml += "      <" + element + " message=\"" + EscapeAttribute(said) + "\"" + (failed ? " type=\"\"" : "") + ">" +
           CharacterData(said + (detail.empty() ? "" : "\n" + detail)) + "</" + element + ">\n";
    xml += "    </testcase>\n  </testsuite>\n</testsuites>\n";
    return xml;
}
