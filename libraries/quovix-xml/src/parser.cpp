// The parser: the root element as a tree of host JSON nodes, the one-pass validator, file
// reading and the path lookup.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml_doc.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

namespace qv_xml_doc {

namespace {

// A message that is too long is cut to the buffer and still terminated; without a buffer nothing
// is written.
void set_message(char* message, size_t size, const char* text) {
    if (message && size) std::snprintf(message, size, "%s", text);
}

// An empty span counts as blank.
bool blank(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return false;
    return true;
}

// Gives up the caller's reference to value whether or not the set succeeds. A null value counts as
// failure, so a freshly created node can be passed without a check in between.
bool set_member(qv_json_node* object, const char* key, qv_json_node* value) {
    bool ok = value && qv_json_object_set(object, key, value);
    qv_json_release(value);
    return ok;
}

// Follows the same ownership rule as set_member: after the call the caller no longer holds child.
bool push_child(qv_json_node* children, qv_json_node* child) {
    bool ok = child && qv_json_array_push(children, child);
    qv_json_release(child);
    return ok;
}

// All levels of the recursion share one lexer. Each element() call reads up to and including its
// own closing tag, so its caller goes on with the next sibling.
struct tree_parser {
    xml_lexer lx;
    char* message;
    size_t size;

    // Drops the half-built node and returns null, so a failing step can end in a single return.
    // The text replaces whatever message was there.
    qv_json_node* fail(qv_json_node* partial, const char* text) {
        qv_json_release(partial);
        set_message(message, size, text);
        return nullptr;
    }

    // The element opened by tok (a start or empty-element tag) at the given depth.
    qv_json_node* element(xml_token& tok, int depth) {
        // The root has depth 0, so k_max_depth + 1 elements may be open at once. The limit also
        // bounds the recursion, and validate() must apply the same one.
        if (depth > k_max_depth) return fail(nullptr, "XML aninhado demais");
        qv_json_node* e = qv_json_object();
        qv_json_node* tag = qv_json_string(tok.name);
        qv_json_node* attrs = qv_json_object();
        qv_json_node* children = qv_json_array();  // our own reference, kept while filling it
        // The three parts are attached while still empty and filled through our own references.
        // From here on releasing e is enough to drop the tree, once those references are returned.
        bool ok = e && tag && attrs && children && qv_json_object_set(e, "tag", tag) &&
                  qv_json_object_set(e, "attrs", attrs) &&
                  qv_json_object_set(e, "children", children);
        for (int32_t i = 0; ok && i < tok.count; ++i)
            ok = set_member(attrs, tok.attr_names[i], qv_json_string(tok.attr_values[i]));
        qv_json_release(tag);
        qv_json_release(attrs);
        if (!ok) {
            qv_json_release(children);
            return fail(e, "sem memoria");
        }
        // An empty-element tag has no closing tag, so entering the loop would consume the content
        // of the parent.
        if (tok.kind == XT_EMPTY) {
            qv_json_release(children);
            return e;
        }
        for (;;) {
            xml_token t;
            lex_full(lx, t);
            qv_json_node* child = nullptr;
            const char* error = nullptr;
            switch (t.kind) {
            case XT_END:
            case XT_ERROR: error = "fim inesperado dentro do elemento"; break;
            case XT_TEXT:
            case XT_CDATA:
                // Empty pieces such as "<![CDATA[]]>" add no child. Text and CDATA both become
                // plain strings, and pieces split by a comment remain separate children.
                if (t.text && t.text[0] && !push_child(children, qv_json_string(t.text)))
                    error = "sem memoria";
                break;
            case XT_START:
            case XT_EMPTY:
                // The recursive call reads the child's whole content from the shared lexer before
                // t is cleared, because it still needs t.name to match the closing tag.
                child = element(t, depth + 1);
                if (!child || !push_child(children, child)) {
                    token_clear(t);
                    qv_json_release(children);
                    // push_child has already given up the reference, so child serves here only as
                    // a flag: non-null means that the child was built and the push failed.
                    if (child) return fail(e, "sem memoria");
                    qv_json_release(e);  // the child's failure has written the message
                    return nullptr;
                }
                break;
            case XT_END_TAG:
                if (std::strcmp(t.name, tok.name) != 0) {
                    error = "tag de fechamento nao corresponde";
                    break;
                }
                // This exit bypasses the cleanup after the switch, so the token and our reference
                // to children are released here.
                token_clear(t);
                qv_json_release(children);
                return e;
            default: break;  // comments, processing instructions and declarations
            }
            token_clear(t);
            if (error) {
                qv_json_release(children);
                return fail(e, error);
            }
        }
    }
};

}  // namespace

// Returns a tree that the caller must release, or null. Before the root only blank text is
// allowed, while comments, declarations and processing instructions are skipped.
qv_json_node* parse(const char* text, char* message, size_t message_size) {
    if (message && message_size) message[0] = '\0';
    tree_parser p;
    lexer_start(p.lx, quovix::util::utf8_skip_bom(text), message, message_size);
    p.message = message;
    p.size = message_size;
    for (;;) {
        xml_token t;
        lex_full(p.lx, t);
        switch (t.kind) {
        case XT_END:
        case XT_ERROR: return nullptr;  // no root: an empty message, or the tokenizer's
        case XT_TEXT:
            // Tests the decoded text, so "&#32;" before the root passes as white space.
            if (!blank(t.text, std::strlen(t.text))) {
                token_clear(t);
                return p.fail(nullptr, "texto fora do elemento raiz");
            }
            break;
        case XT_START:
        case XT_EMPTY: {
            qv_json_node* root = p.element(t, 0);
            // Cleared only now, since element() compares the closing tag with this token's name.
            token_clear(t);
            return root;  // whatever follows the root element is ignored
        }
        default: break;
        }
        token_clear(t);
    }
}

qv_json_node* parse_file(const char* path, char* message, size_t message_size) {
    if (message && message_size) message[0] = '\0';
    // Only a regular file within the cap is read: a FIFO would block and a device never
    // ends.
    const char* why = "";
    char* text = quovix::util::read_regular_file(path, static_cast<int64_t>(k_file_max), nullptr,
                                                 &why);
    if (!text) {
        if (message && message_size)
            std::snprintf(message, message_size, "nao abriu o arquivo: %s", why);
        return nullptr;
    }
    qv_json_node* root = parse(text, message, message_size);
    // The tokens copied what they needed, so the tree does not depend on this buffer.
    std::free(text);
    return root;
}

// Walks the text with light tokens and builds no tree. Like parse(), it stops at the end of the
// root element and does not read what follows.
bool validate(const char* text) {
    xml_lexer lx;
    lexer_start(lx, quovix::util::utf8_skip_bom(text), nullptr, 0);
    xml_token t;
    for (;;) {
        lex_light(lx, t);
        if (t.kind == XT_END || t.kind == XT_ERROR) return false;
        if (t.kind == XT_EMPTY) return true;
        if (t.kind == XT_START) break;
        if (t.kind == XT_TEXT && !blank(t.raw, t.raw_length)) {
            // Entities may stand for white space: decide on the decoded text.
            std::string decoded(t.raw_length + 1, '\0');
            if (!blank(decoded.data(), decode_entities(t.raw, t.raw_length, decoded.data())))
                return false;
        }
    }
    // Names are slices of the input, which avoids a copy for each open element.
    struct open_tag {
        const char* name;
        size_t length;
    };
    // One slot for each depth from 0 to k_max_depth, matching the number of open elements that
    // element() allows.
    open_tag open[k_max_depth + 1];
    int depth = 0;
    open[depth++] = {t.name_start, t.name_length};
    for (;;) {
        lex_light(lx, t);
        switch (t.kind) {
        case XT_END:
        case XT_ERROR: return false;
        case XT_START:
            // The number of open elements equals the depth of the one about to open, so this is
            // the same test as in element(). It also keeps the write below inside the array.
            if (depth > k_max_depth) return false;
            open[depth++] = {t.name_start, t.name_length};
            break;
        case XT_EMPTY:
            // An empty element takes no slot, but the tree parser refuses it at this depth too,
            // and both must agree.
            if (depth > k_max_depth) return false;
            break;
        case XT_END_TAG: {
            const open_tag& top = open[depth - 1];
            // The lengths are compared first, so "a" does not match "ab" and memcmp stays within
            // both names. The index is valid because the loop returns as soon as depth reaches 0.
            if (t.name_length != top.length || std::memcmp(t.name_start, top.name, top.length) != 0)
                return false;
            if (--depth == 0) return true;
            break;
        }
        default: break;
        }
    }
}

// Walks down one segment at a time; the root itself is not named in the path, and an empty path
// gives the root's own text. The result is written to out, so the tree may be released afterwards.
bool path_lookup(const qv_json_node* root, const char* path, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    // Borrowed from the caller and never released here; only nodes kept in held are ours.
    const qv_json_node* e = root;
    const char* p = path ? path : "";
    qv_json_node* held = nullptr;  // the reference qv_json_object_get handed us
    bool found = true;
    while (*p && found) {
        char seg[128];
        size_t n = 0;
        while (p[n] && p[n] != '/' && n < sizeof seg - 1) {
            seg[n] = p[n];
            ++n;
        }
        seg[n] = '\0';
        p += n;
        bool last_slash = *p == '/';
        if (last_slash) ++p;
        if (seg[0] == '@') {
            qv_json_node* attrs = qv_json_object_get(e, "attrs");
            qv_json_node* v = qv_json_object_get(attrs, seg + 1);
            qv_json_release(attrs);
            if (v) {
                const char* s = qv_json_as_string(v);
                size_t len = s ? std::strlen(s) : 0;
                // Leaves room for the terminator: with 512 bytes at most 511 are copied, fewer if
                // the cut would split a UTF-8 character.
                if (len >= size) {
                    len = size - 1;
                    while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) --len;
                }
                if (len) std::memcpy(out, s, len);
                out[len] = '\0';
            }
            qv_json_release(v);
            qv_json_release(held);
            // After the release v is only compared with null, not followed.
            return v != nullptr;  // the rest of the path is ignored
        }
        qv_json_node* children = qv_json_object_get(e, "children");
        qv_json_node* next = nullptr;
        // Stops at the first child with the right tag, so later siblings of the same name cannot
        // be reached. An empty segment, as in "a//b", matches nothing.
        for (uint32_t i = 0; n > 0 && !next && i < qv_json_array_length(children); ++i) {
            qv_json_node* c = qv_json_array_get(children, i);
            qv_json_node* tag = qv_json_object_get(c, "tag");
            const char* name = qv_json_as_string(tag);
            if (qv_json_kind(c) == QV_JSON_OBJECT && name && std::strcmp(name, seg) == 0)
                next = c;
            else
                qv_json_release(c);
            qv_json_release(tag);
        }
        qv_json_release(children);
        qv_json_release(held);
        // The new node keeps its own reference, so its parent could be released just above. When
        // nothing matched, e becomes null, and found ends the loop before it is used.
        held = next;
        e = next;
        found = next != nullptr;
        if (found && last_slash && !*p) {  // a trailing '/' leaves an empty segment
            found = false;
        }
    }
    if (found) {
        // The element's own text: its direct string children, each kept whole within 510 bytes.
        qv_json_node* children = qv_json_object_get(e, "children");
        size_t total = 0;
        for (uint32_t i = 0; i < qv_json_array_length(children); ++i) {
            qv_json_node* c = qv_json_array_get(children, i);
            const char* s = qv_json_as_string(c);
            size_t len = s ? std::strlen(s) : 0;
            // A piece that does not fit is skipped, not cut, and a later shorter one may still be
            // added: at 500 bytes a piece of 20 is left out, but a following 5 gives 505.
            if (s && total + len <= 510 && total + len < size) {
                std::memcpy(out + total, s, len);
                total += len;
                out[total] = '\0';
            }
            qv_json_release(c);
        }
        qv_json_release(children);
    }
    qv_json_release(held);
    return found;
}

}  // namespace qv_xml_doc
