// The block parser: one pass over the lines, giving a flat list of headings, paragraphs,
// list items, code blocks, quotes and rules.
#include <cstdlib>
#include <cstring>
#include <string>

#include "markdown.h"

namespace qv_markdown_doc {

namespace {

// Turns cleaned Markdown into a flat array of blocks. parse() cuts the text at newlines and hands
// each line to builder::line(), which carries state between lines: an open paragraph or an open
// code fence, never both. Finished blocks go through push(), which copies their text into the
// document. The first failed allocation clears ok, later pushes then do nothing, and parse() frees
// what was built, so the caller gets a whole document or an empty one.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* s) {
    while (is_blank(*s)) ++s;
    return s;
}

struct builder {
    document* doc;
    bool ok = true;
    bool in_paragraph = false;
    std::string paragraph;
    bool in_fence = false;
    std::string code;
    std::string language;

    // The block owns heap copies of text and language, released by document_free. A null
    // language_text stays null; code blocks pass a string, perhaps an empty one.
    bool push(int32_t type, const std::string& text, int32_t level = 0, bool ordered = false,
              int32_t number = 0, const char* language_text = nullptr) {
        if (!ok) return false;
        if (doc->count == doc->capacity) {
            if (doc->capacity > INT32_MAX / 2) return ok = false;  // counts stay within 32 bits
            int32_t cap = doc->capacity ? doc->capacity * 2 : 16;
            // Capacity goes 16, 32, 64 and so on. The result is held apart from doc->blocks
            // because a failed realloc leaves the old array alive, and document_free must still
            // reach it.
            auto* grown = static_cast<doc_block*>(
                std::realloc(doc->blocks, static_cast<size_t>(cap) * sizeof(doc_block)));
            if (!grown) return ok = false;
            doc->blocks = grown;
            doc->capacity = cap;
        }
        doc_block b{};
        b.type = type;
        b.level = level;
        b.ordered = ordered ? 1 : 0;
        b.number = number;
        b.text = strdup(text.c_str());
        b.language = language_text ? strdup(language_text) : nullptr;
        // The block is not in the array yet, so document_free would not see a copy that did
        // succeed; both are freed here.
        if (!b.text || (language_text && !b.language)) {
            std::free(b.text);
            std::free(b.language);
            return ok = false;
        }
        doc->blocks[doc->count++] = b;
        return true;
    }

    void close_paragraph() {
        if (!in_paragraph) return;
        push(MD_PARAGRAPH, paragraph);
        paragraph.clear();
        in_paragraph = false;
    }

    void line(const char* s, size_t n) {
        std::string raw(s, n);
        // Dropping '\r' makes CRLF lines read like LF ones, and the trimming lets the tests below
        // recognise a bare marker by the '\0' after it.
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r' ||
                                raw.back() == '\n'))
            raw.pop_back();
        const char* content = skip_blanks(raw.c_str());
        // Fence state is tested first: inside a fence a line such as "# x" is code, stored from
        // raw with its indentation.
        if (in_fence) {
            if (std::strncmp(content, "```", 3) == 0) {
                push(MD_CODE, code, 0, false, 0, language.c_str());
                code.clear();
                in_fence = false;
            } else {
                code += raw;
                code += '\n';
            }
            return;
        }
        if (std::strncmp(content, "```", 3) == 0) {
            close_paragraph();
            const char* lang = content;
            while (*lang == '`') ++lang;
            lang = skip_blanks(lang);
            size_t len = std::strlen(lang);
            if (len > 31) {  // cut to 31 bytes, at a character boundary
                // lang[len] is the first byte dropped; while it is a continuation byte the cut
                // moves back. A three-byte character at bytes 29 to 31 takes len from 31 to 29.
                len = 31;
                while (len > 0 && (static_cast<unsigned char>(lang[len]) & 0xC0) == 0x80) --len;
            }
            language.assign(lang, len);
            in_fence = true;
            return;
        }
        if (!*content) {
            close_paragraph();
            return;
        }
        size_t hashes = 0;
        while (content[hashes] == '#') ++hashes;
        // "## Title" gives level 2 and "Title"; "#Title" or seven hashes fall through to paragraph
        // text.
        if (hashes >= 1 && hashes <= 6 && (content[hashes] == ' ' || content[hashes] == '\0')) {
            close_paragraph();
            push(MD_HEADING, skip_blanks(content + hashes), static_cast<int32_t>(hashes));
            return;
        }
        // Must come before the item test, which would take "- - -" for a list item.
        if (is_rule(content)) {
            close_paragraph();
            push(MD_RULE, "");
            return;
        }
        if (content[0] == '>') {
            close_paragraph();
            push(MD_QUOTE, skip_blanks(content + 1));
            return;
        }
        // Asking for a space or the end after the marker keeps "**bold**" and "-5" out of lists.
        if ((content[0] == '*' || content[0] == '+' || content[0] == '-') &&
            (content[1] == ' ' || content[1] == '\0')) {
            close_paragraph();
            push(MD_ITEM, skip_blanks(content + 1));
            return;
        }
        size_t digits = 0;
        int64_t number = 0;
        while (content[digits] >= '0' && content[digits] <= '9') {
            number = number * 10 + (content[digits] - '0');
            // Capping at each digit keeps the next multiplication by ten well inside 64 bits,
            // however long the run of digits.
            if (number > INT32_MAX) number = INT32_MAX;
            ++digits;
        }
        if (digits > 0 && (content[digits] == '.' || content[digits] == ')') &&
            (content[digits + 1] == ' ' || content[digits + 1] == '\0')) {
            close_paragraph();
            push(MD_ITEM, skip_blanks(content + digits + 1), 0, true, static_cast<int32_t>(number));
            return;
        }
        if (in_paragraph) {
            paragraph += ' ';
            paragraph += content;
        } else {
            paragraph = content;
            in_paragraph = true;
        }
    }

    // One of '*', '-' or '_' at least three times, with only spaces and tabs between.
    static bool is_rule(const char* s) {
        char mark = *s;
        if (mark != '*' && mark != '-' && mark != '_') return false;
        int count = 0;
        for (; *s; ++s) {
            if (*s == mark)
                ++count;
            else if (!is_blank(*s))
                return false;
        }
        return count >= 3;
    }
};

}  // namespace

bool parse(const char* text, document* doc) {
    *doc = document{};
    builder b{doc};
    try {
        const char* p = text ? text : "";
        while (*p) {
            const char* nl = std::strchr(p, '\n');
            size_t n = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
            b.line(p, n);
            p += n;
            if (*p == '\n') ++p;
        }
        // The text may end inside a fence; the lines gathered so far still become a code block.
        if (b.in_fence) b.push(MD_CODE, b.code, 0, false, 0, "");
        b.close_paragraph();
    } catch (...) {  // std::string out of memory
        b.ok = false;
    }
    if (!b.ok) document_free(doc);
    return b.ok;
}

// Leaves an empty document behind, so a second call finds nothing to free.
void document_free(document* doc) {
    for (int32_t i = 0; i < doc->count; ++i) {
        std::free(doc->blocks[i].text);
        std::free(doc->blocks[i].language);
    }
    std::free(doc->blocks);
    *doc = document{};
}

}  // namespace qv_markdown_doc
