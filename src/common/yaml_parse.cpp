/*
 * Builds node trees from libyaml's event stream, using a stack of open nodes. A document or
 * collection start pushes a node; its end pops the node and appends it to the node beneath, or to
 * the result list for a document. Scalars and aliases go straight into the innermost open node.
 * EventParser and Event release libyaml's parser and event structs when they leave scope.
 * parseError turns libyaml's error state into a message with a 1-based line and column.
 * ParseDocument wraps Parse and requires exactly one document.
 */
#include "common/yaml_parse.h"

#include <algorithm>

#include <fmt/core.h>
#include <yaml.h>

#include "common/utf8.h"

namespace common::yaml {
namespace {

class EventParser {
public:
    // The parser gets only a pointer and a size, so the text must stay valid while the parser
    // runs; in Parse both live in the same scope.
    explicit EventParser(std::string_view text) {
        ok_ = yaml_parser_initialize(&parser_) != 0;
        if (ok_) {
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        }
    }
    ~EventParser() { yaml_parser_delete(&parser_); }
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    bool Ok() const { return ok_; }
    // False on a parse error; the details stay in the parser state that Raw exposes.
    bool Next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }
    const yaml_parser_t& Raw() const { return parser_; }

private:
    yaml_parser_t parser_{};
    bool ok_ = false;
};

class Event {
public:
    Event() = default;
    // Each Event is deleted once, at the end of the loop iteration that filled it, so node fields
    // are copied into strings before then.
    ~Event() { yaml_event_delete(&event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    yaml_event_t& Raw() { return event_; }

private:
    yaml_event_t event_{};
};

// libyaml counts lines and columns from 0, hence the added 1.
std::string where(const yaml_mark_t& mark) { return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1); }

// The reader reports a byte offset; users count lines and characters.
std::string whereOffset(std::string_view text, size_t offset) {
    // The offset is clamped so the scan never passes the end of the text.
    offset = std::min(offset, text.size());
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    size_t column = 1;
    // Steps by each decoded character's byte length. Example: with "é" (2 bytes) at the start of a
    // line, offset 2 gives column 2, not 3.
    for (size_t i = lineStart; i < offset; i += DecodeUtf8(text, i).length) ++column;
    return fmt::format("line {}, column {}", line, column);
}

Error parseError(const yaml_parser_t& parser, std::string_view text) {
    const char* problem = parser.problem != nullptr ? parser.problem : "unknown error";
    switch (parser.error) {
    case YAML_MEMORY_ERROR: return Error("yaml: out of memory");
    case YAML_READER_ERROR:
        // A problem_value of -1 means there is no offending byte; otherwise the byte is shown in
        // hex, such as "(0xff)".
        if (parser.problem_value != -1) {
            return Errorf("yaml: {}: {} (0x{:02x})", whereOffset(text, parser.problem_offset), problem,
                          parser.problem_value);
        }
        return Errorf("yaml: {}: {}", whereOffset(text, parser.problem_offset), problem);
    default:
        // The context names what libyaml was reading when the problem came up, with its own
        // position.
        if (parser.context != nullptr) {
            return Errorf("yaml: {}: {} ({} at {})", where(parser.problem_mark), problem, parser.context,
                          where(parser.context_mark));
        }
        return Errorf("yaml: {}: {}", where(parser.problem_mark), problem);
    }
}

// A null pointer, meaning no anchor or tag, becomes an empty string.
std::string str(const yaml_char_t* chars) {
    return chars != nullptr ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
}

Node startNode(NodeKind kind, const yaml_event_t& event, const yaml_char_t* anchor, const yaml_char_t* tag) {
    Node node;
    node.Kind = kind;
    node.Anchor = str(anchor);
    // "tag:yaml.org,2002:str" is stored as "!!str"; other tags, such as "!" or "!custom", are
    // stored as read.
    node.Tag = ShortenTag(str(tag));
    node.Line = static_cast<int>(event.start_mark.line + 1);
    node.Column = static_cast<int>(event.start_mark.column + 1);
    return node;
}

// Plain style, and any style not listed, become Plain.
NodeStyle scalarStyle(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return NodeStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return NodeStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return NodeStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return NodeStyle::Folded;
    default: return NodeStyle::Plain;
    }
}

}  // namespace

Result<std::vector<Node>> Parse(std::string_view input) {
    EventParser parser(input);
    if (!parser.Ok()) return Fail("yaml: out of memory");
    std::vector<Node> documents;
    // The document and the collections being read, innermost last.
    std::vector<Node> open;
    while (true) {
        Event event;
        if (!parser.Next(event.Raw())) return Fail(parseError(parser.Raw(), input));
        const yaml_event_t& e = event.Raw();
        switch (e.type) {
        // All finished documents are returned here.
        case YAML_STREAM_END_EVENT: return documents;
        // A document node carries only its position, with no tag or anchor.
        case YAML_DOCUMENT_START_EVENT: open.push_back(startNode(NodeKind::Document, e, nullptr, nullptr)); break;
        case YAML_DOCUMENT_END_EVENT:
            documents.push_back(std::move(open.back()));
            open.pop_back();
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            // open holds the document plus the enclosing collections. A size of 1001 means 1000
            // collections are already open, so one more is refused.
            if (open.size() > static_cast<size_t>(kMaxDepth)) {
                return Fail(Errorf("yaml: {}: exceeded max depth of {}", where(e.start_mark), kMaxDepth));
            }
            bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
            Node node = sequence
                            ? startNode(NodeKind::Sequence, e, e.data.sequence_start.anchor, e.data.sequence_start.tag)
                            : startNode(NodeKind::Mapping, e, e.data.mapping_start.anchor, e.data.mapping_start.tag);
            bool flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                 : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
            // Read collections are always Flow or Block, never Default.
            node.Style = flow ? NodeStyle::Flow : NodeStyle::Block;
            open.push_back(std::move(node));
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            // libyaml pairs start and end events, so a document or a collection lies beneath the
            // node being closed.
            Node done = std::move(open.back());
            open.pop_back();
            open.back().Children.push_back(std::move(done));
            break;
        }
        case YAML_SCALAR_EVENT: {
            Node node = startNode(NodeKind::Scalar, e, e.data.scalar.anchor, e.data.scalar.tag);
            node.Style = scalarStyle(e.data.scalar.style);
            // The value is copied by its length, so NUL bytes inside it are kept.
            node.Value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
            open.back().Children.push_back(std::move(node));
            break;
        }
        case YAML_ALIAS_EVENT: {
            Node node = startNode(NodeKind::Alias, e, nullptr, nullptr);
            node.Alias = str(e.data.alias.anchor);
            open.back().Children.push_back(std::move(node));
            break;
        }
        // Stream start and any other event types add nothing to the tree.
        default: break;
        }
    }
}

Result<Node> ParseDocument(std::string_view text) {
    auto documents = Parse(text);
    if (!documents) return Fail(documents.error());
    // An empty stream, such as one holding only comments, fails with kind EndOfData rather than as
    // a plain failure.
    if (documents->empty()) return Fail(Error("yaml: no document", ErrorKind::EndOfData));
    if (documents->size() > 1) {
        // The message names where the second document starts.
        return Fail(Errorf("yaml: {}: expected a single document, found a second one", Where((*documents)[1])));
    }
    return std::move(documents->front());
}

}  // namespace common::yaml
