// The writer: a tree of host JSON elements back to XML text, and atomic file writing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml_doc.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/text_buffer.h"

namespace qv_xml_doc {

namespace {

// The document text: 128 bytes at first, then doubling; once it cannot grow, further
// output is dropped.
using out_text = quovix::util::text_buffer;

// Plain characters are copied in runs: run marks the first one not yet written, and a special
// character flushes run up to p before its entity goes out. For "a<b" the output is "a", then
// "&lt;", then "b" from the put after the loop. s must not be null.
void put_escaped(out_text& out, const char* s) {
    const char* run = s;
    for (const char* p = s; *p; ++p) {
        const char* esc = nullptr;
        switch (*p) {
        case '"': esc = "&quot;"; break;
        case '&': esc = "&amp;"; break;
        case '\'': esc = "&apos;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        // Goes on with the for loop, so an ordinary character skips the flush below and just
        // lengthens the run.
        default: continue;
        }
        out.put(run, static_cast<size_t>(p - run));
        out.put(esc);
        run = p + 1;
    }
    out.put(run);
}

// Recurses through the tree: strings become text, arrays write their items one after another with
// nothing between them, and objects become elements.
// {"tag":"a","attrs":{"x":"1"},"children":["t"]} gives <a x="1">t</a>.
void write_node(out_text& out, const qv_json_node* n) {
    switch (qv_json_kind(n)) {
    case QV_JSON_STRING: put_escaped(out, qv_json_as_string(n)); break;
    case QV_JSON_ARRAY:
        for (uint32_t i = 0; i < qv_json_array_length(n); ++i) {
            qv_json_node* item = qv_json_array_get(n, i);
            write_node(out, item);
            qv_json_release(item);
        }
        break;
    case QV_JSON_OBJECT: {
        // The tag text is needed again for the closing tag, so tag_node is released only after the
        // children have been written.
        qv_json_node* tag_node = qv_json_object_get(n, "tag");
        const char* tag = qv_json_as_string(tag_node);
        if (!tag) tag = "item";
        out.put("<");
        out.put(tag);
        qv_json_node* attrs = qv_json_object_get(n, "attrs");
        for (uint32_t i = 0; i < qv_json_object_length(attrs); ++i) {
            const char* name = qv_json_object_key_at(attrs, i);
            qv_json_node* v = qv_json_object_get(attrs, name);
            const char* value = qv_json_as_string(v);
            out.put(" ");
            out.put(name);
            out.put("=\"");
            // A value that yields no string still keeps its attribute, written as name="".
            put_escaped(out, value ? value : "");
            out.put("\"");
            qv_json_release(v);
        }
        qv_json_release(attrs);
        qv_json_node* children = qv_json_object_get(n, "children");
        if (qv_json_array_length(children) > 0) {
            out.put(">");
            // The array case does the work here; with no children the element closes itself as
            // <tag/>.
            write_node(out, children);
            out.put("</");
            out.put(tag);
            out.put(">");
        } else {
            out.put("/>");
        }
        qv_json_release(children);
        qv_json_release(tag_node);
        break;
    }
    default: break;  // numbers, booleans and null write nothing
    }
}

void write_tree(out_text& out, const qv_json_node* tree, bool declaration) {
    if (declaration) out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    write_node(out, tree);
}

}  // namespace

char* write(const qv_json_node* tree, bool declaration) {
    out_text out;
    write_tree(out, tree, declaration);
    return out.release();
}

bool write_file(const qv_json_node* tree, const char* path, bool declaration) {
    // Refused before the tree is walked, so a call without a target costs nothing.
    if (!path || !*path) return false;
    out_text out;
    write_tree(out, tree, declaration);
    if (out.failed) return false;  // a document cut short never replaces the old one
    return quovix::util::write_file_atomic(path, out.data, out.length, ".quovix-xml-") ==
           quovix::util::write_status::ok;
}

}  // namespace qv_xml_doc
