/*
 * Turns JSON text into a tree of JsonValue by recursive descent, reading the input once from front
 * to back. parse_json builds a parser over the caller's text, document reads one value and insists
 * that nothing but blanks follows, and parse_value calls itself for members and elements. The
 * parsing steps share one read position, which moves forward only past input already accepted. The
 * first problem throws std::runtime_error with that position, so no partial tree reaches the
 * caller.
 */
#include "doubles/mini_json.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace valmorine::test {

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Without the check after the value, text such as "1 2" would pass as the number 1.
    JsonValue document() {
        JsonValue value = parse_value();
        skip_blanks();
        if (at_ != text_.size()) fail("trailing characters");
        return value;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(at_));
    }

    void skip_blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }

    // Moves past blanks but leaves the character it returns unread, so callers can choose a branch
    // first and consume later. String contents are read without it, because blanks between quotes
    // are data.
    char peek() {
        skip_blanks();
        if (at_ >= text_.size()) fail("unexpected end");
        return text_[at_];
    }

    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        ++at_;
    }

    // Leaves the position alone on a mismatch, so parse_value can try the next word from the same
    // place. Near the end substr returns a shorter piece, which simply compares unequal.
    bool take_word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // Each call consumes exactly one value. Nesting in the text becomes nesting of calls, so its
    // depth is limited by the stack.
    JsonValue parse_value() {
        JsonValue value;
        const char c = peek();
        if (c == '{') {
            value.kind = JsonValue::Kind::object;
            ++at_;
            if (peek() == '}') {
                ++at_;
                return value;
            }
            for (;;) {
                if (peek() != '"') fail("expected a key");
                std::string key = parse_string();
                expect(':');
                // A repeated key overwrites the earlier member: {"a":1,"a":2} leaves 2.
                value.object[key] = parse_value();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return value;
            }
        }
        if (c == '[') {
            value.kind = JsonValue::Kind::array;
            ++at_;
            if (peek() == ']') {
                ++at_;
                return value;
            }
            for (;;) {
                // A comma must be followed by another element: in "[1,]" this call meets the
                // closing bracket and fails with "bad value".
                value.array.push_back(parse_value());
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return value;
            }
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::string;
            value.string = parse_string();
            return value;
        }
        if (take_word("true")) {
            value.kind = JsonValue::Kind::boolean;
            value.boolean = true;
            return value;
        }
        if (take_word("false")) {
            value.kind = JsonValue::Kind::boolean;
            return value;
        }
        // A new JsonValue already has the kind null, so nothing needs setting.
        if (take_word("null")) return value;
        // strtod needs a terminated string, which a view into larger text does not give; the copy
        // supplies it. The end pointer then tells how many characters the number used.
        const std::string rest(text_.substr(at_, 64));
        char* end = nullptr;
        value.number = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) fail("bad value");
        at_ += static_cast<std::size_t>(end - rest.c_str());
        value.kind = JsonValue::Kind::number;
        return value;
    }

    // Builds the value four bits at a time, first digit highest: "00e9" gives 0xE9.
    unsigned hex4() {
        if (at_ + 4 > text_.size()) fail("short escape");
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            unit <<= 4;
            if (h >= '0' && h <= '9')
                unit |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                unit |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                unit |= static_cast<unsigned>(h - 'A' + 10);
            else
                fail("bad escape");
        }
        return unit;
    }

    // Splits the code into six-bit groups behind a lead byte that tells the length: 0xE9 becomes
    // the bytes C3 A9.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string parse_string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) fail("unterminated escape");
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t code = hex4();
                    // Characters above 0xFFFF arrive as two escapes. D83D then DE00 gives 0x10000
                    // + 0xF400 + 0x200 = 0x1F600, written as four bytes.
                    if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        const std::uint32_t low = hex4();
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }

    // A view, not a copy: the text must outlive the parser. The values it returns own their
    // strings.
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// The reference points into this object's map, so it lasts no longer than the JsonValue.
const JsonValue& JsonValue::at(const std::string& key) const {
    const auto found = object.find(key);
    if (kind != Kind::object || found == object.end()) {
        throw std::runtime_error("JSON: no member " + key);
    }
    return found->second;
}

JsonValue parse_json(std::string_view text) { return Parser(text).document(); }

}  // namespace valmorine::test
