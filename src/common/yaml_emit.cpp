/*
 * Turns a node tree into YAML text by feeding libyaml's emitter one event at a time: stream start,
 * document start, then the root's events depth first, then document end and stream end. Emit makes
 * a fresh Emitter for each call. Its constructor points libyaml's output at the string out_, and
 * Document drives the sequence of events. The walk hands a Place down through node, scalar and
 * collection, so a scalar knows whether it sits in a flow collection or as a mapping key. The
 * first failing step stores its message in error_ and returns false, and every caller stops at
 * once and fails with that message.
 */
#include "common/yaml_emit.h"

#include <yaml.h>

#include <limits>
#include <string_view>

#include <fmt/core.h>

namespace common::yaml {
namespace {

// Empty text becomes a null pointer, so an absent anchor or tag is left out of the event instead
// of being written as an empty name. The casts only fit libyaml's non-const parameter type.
yaml_char_t* chars(const std::string& text) {
    return text.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

// Default, Flow and Block are not scalar styles, so they map to YAML_ANY_SCALAR_STYLE and the
// emitter picks a style itself.
yaml_scalar_style_t scalarStyle(NodeStyle style) {
    switch (style) {
    case NodeStyle::Plain: return YAML_PLAIN_SCALAR_STYLE;
    case NodeStyle::SingleQuoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case NodeStyle::DoubleQuoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case NodeStyle::Literal: return YAML_LITERAL_SCALAR_STYLE;
    case NodeStyle::Folded: return YAML_FOLDED_SCALAR_STYLE;
    default: return YAML_ANY_SCALAR_STYLE;
    }
}

// Where a node is written: how deep, inside a flow collection, as a key.
struct Place {
    // The number of collections above the node; collection refuses to open one once this reaches
    // kMaxDepth.
    int depth = 0;
    bool flow = false;
    // True for the even-indexed children of a mapping, which are its keys.
    bool key = false;
};

class Emitter {
public:
    // When initialisation fails, ok_ stays false and the setters are skipped; Document then
    // reports out of memory. A width of -1 turns off line folding, and unicode mode writes
    // non-ASCII characters unescaped.
    Emitter() {
        ok_ = yaml_emitter_initialize(&emitter_) != 0;
        if (!ok_) return;
        yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_indent(&emitter_, 2);
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    // libyaml accepts node events only between a stream start and a document start, and only
    // before the matching ends, so the order of these calls must stay as it is. The implicit flag
    // 1 lets the emitter leave out the document markers where it can.
    Result<std::string> Document(const Node& node) {
        if (!ok_) return Fail("yaml: out of memory");
        yaml_event_t event;
        if (!emit(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING), event, node)) return Fail(error_);
        if (!emit(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1), event, node)) {
            return Fail(error_);
        }
        const Node* root = &node;
        // Stands in for a document with no root. It has no tag and no text, so scalar resolves it
        // as !!null, and the document body is written as an empty plain scalar.
        Node empty;
        empty.Kind = NodeKind::Scalar;
        if (node.Kind == NodeKind::Document) {
            // Only the Document kind is unwrapped here; node refuses a Document found deeper in
            // the tree.
            if (node.Children.size() > 1) return Fail(problem(node, "a document holds more than one root"));
            root = node.Children.empty() ? &empty : &node.Children.front();
        }
        if (!this->node(*root, Place{})) return Fail(error_);
        if (!emit(yaml_document_end_event_initialize(&event, 1), event, node)) return Fail(error_);
        if (!emit(yaml_stream_end_event_initialize(&event), event, node)) return Fail(error_);
        // out_ is moved out, so an Emitter writes one document only.
        return std::move(out_);
    }

private:
    // The output callback, with data set to &out_ in the constructor. Returning 1 tells libyaml
    // the write succeeded.
    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    }

    Error problem(const Node& node, std::string_view text) const {
        if (node.Line == 0) return Errorf("yaml: {}", text);
        return Errorf("yaml: {}: {}", Where(node), text);
    }

    // Hands an initialised event to the emitter; initialised is the result
    // of the event's initialisation, which fails on text that is not UTF-8.
    bool emit(int initialised, yaml_event_t& event, const Node& node) {
        if (!initialised) {
            error_ = problem(node, "cannot write a node whose text, tag or anchor is not valid UTF-8");
            return false;
        }
        // When libyaml rejects an event, its own problem text is used if it set one.
        if (!yaml_emitter_emit(&emitter_, &event)) {
            error_ = problem(node, emitter_.problem != nullptr ? emitter_.problem : "cannot write the node");
            return false;
        }
        return true;
    }

    bool node(const Node& n, Place place) {
        yaml_event_t event;
        switch (n.Kind) {
        case NodeKind::Scalar: return scalar(n, place);
        case NodeKind::Alias:
            // An empty name would turn into a null pointer in chars, so this case is refused
            // before it reaches libyaml.
            if (n.Alias.empty()) {
                error_ = problem(n, "cannot write an alias without an anchor name");
                return false;
            }
            return emit(yaml_alias_event_initialize(&event, chars(n.Alias)), event, n);
        case NodeKind::Sequence:
        case NodeKind::Mapping: return collection(n, place);
        case NodeKind::Document: error_ = problem(n, "cannot write a document inside a node"); return false;
        case NodeKind::None: break;
        }
        // None, and any value outside the enum, ends up here.
        error_ = problem(n, "cannot write an absent node");
        return false;
    }

    bool scalar(const Node& n, Place place) {
        // libyaml takes the length as an int, so longer values are refused before the cast below.
        if (n.Value.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
            error_ = problem(n, "cannot write a scalar larger than 2 GiB");
            return false;
        }
        // A written "!!int" becomes "tag:yaml.org,2002:int"; a local tag such as "!custom" is
        // passed on unchanged.
        std::string tag = ExpandTag(n.Tag);
        int plainImplicit = 0;
        int quotedImplicit = 0;
        if (tag.empty()) {
            // Leave the tag out only where reading the text back resolves it.
            std::string resolved = n.ShortTag();
            // Example: an untagged "123" in Plain style resolves to !!int and plain text reads
            // back as !!int, so plainImplicit is 1 and quotedImplicit is 0. In SingleQuoted style
            // it resolves to !!str, so plainImplicit is 0, quotedImplicit is 1, and the emitter
            // has to quote it. An untagged "abc" gets 1 for both flags.
            plainImplicit = PlainScalarTag(n.Value) == resolved;
            quotedImplicit = resolved == kStrTag;
            // An empty plain scalar cannot stand in a flow collection or as
            // a key; quoted it would read as a string unless tagged.
            if (n.Value.empty() && (place.flow || place.key)) plainImplicit = 0;
            // Example: an empty value in a flow sequence resolves to !!null but loses
            // plainImplicit, and quotedImplicit is 0 because the tag is not !!str, so the event
            // carries the explicit tag "tag:yaml.org,2002:null".
            if (!plainImplicit && !quotedImplicit) tag = ExpandTag(resolved);
        }
        yaml_event_t event;
        int initialised = yaml_scalar_event_initialize(
            &event, chars(n.Anchor), chars(tag), reinterpret_cast<yaml_char_t*>(const_cast<char*>(n.Value.data())),
            static_cast<int>(n.Value.size()), plainImplicit, quotedImplicit, scalarStyle(n.Style));
        return emit(initialised, event, n);
    }

    bool collection(const Node& n, Place place) {
        // The root has depth 0, so depths 0 through 999 are allowed. Checking here stops the
        // recursion before it goes deeper.
        if (place.depth >= kMaxDepth) {
            error_ = problem(n, fmt::format("exceeded max depth of {}", kMaxDepth));
            return false;
        }
        bool sequence = n.Kind == NodeKind::Sequence;
        // A mapping's children alternate key and value, so an odd count leaves a key without a
        // value.
        if (!sequence && n.Children.size() % 2 != 0) {
            error_ = problem(n, "cannot write a mapping with a key but no value");
            return false;
        }
        std::string tag = ExpandTag(n.Tag);
        // With no tag, the flag is set and the emitter writes no !!seq or !!map.
        int implicit = tag.empty();
        yaml_event_t event;
        int initialised = sequence ? yaml_sequence_start_event_initialize(&event, chars(n.Anchor), chars(tag), implicit,
                                                                          n.Style == NodeStyle::Flow
                                                                              ? YAML_FLOW_SEQUENCE_STYLE
                                                                              : YAML_BLOCK_SEQUENCE_STYLE)
                                   : yaml_mapping_start_event_initialize(&event, chars(n.Anchor), chars(tag), implicit,
                                                                         n.Style == NodeStyle::Flow
                                                                             ? YAML_FLOW_MAPPING_STYLE
                                                                             : YAML_BLOCK_MAPPING_STYLE);
        if (!emit(initialised, event, n)) return false;
        for (size_t i = 0; i < n.Children.size(); ++i) {
            // The flow flag is inherited, so a child marked Block inside a flow collection is
            // still treated as flow. In a mapping, children 0, 2, 4, ... are the keys.
            Place inner{place.depth + 1, place.flow || n.Style == NodeStyle::Flow, !sequence && i % 2 == 0};
            if (!node(n.Children[i], inner)) return false;
        }
        // The end event matches the start: a sequence end for a sequence, a mapping end for a
        // mapping.
        initialised = sequence ? yaml_sequence_end_event_initialize(&event) : yaml_mapping_end_event_initialize(&event);
        return emit(initialised, event, n);
    }

    yaml_emitter_t emitter_{};
    bool ok_ = false;
    std::string out_;
    // Holds the first failure, which Document returns.
    Error error_;
};

}  // namespace

// A new Emitter is used for each call, because Document moves its output out.
Result<std::string> Emit(const Node& node) {
    Emitter emitter;
    return emitter.Document(node);
}

}  // namespace common::yaml
