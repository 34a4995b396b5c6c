// How a record declares its JSON form, without pulling in the JSON library.
//
//   struct AgentLabel {
//       int ID = 0;
//       std::string Name;
//       static constexpr auto JSONFields() {
//           using common::json::Field;
//           return std::make_tuple(Field{"id", &AgentLabel::ID}, Field{"name", &AgentLabel::Name});
//       }
//   };
//
// The generic encoder and decoder in common/json.h use that table: keys are
// written in the declared order and matched on reading without regard to case
// (an exact match wins). A type that needs a form of its own specializes
// common::json::Codec (declared here, defined next to the type's code).
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "common/error.h"

namespace common::json {

class Node;
class Writer;

enum FieldFlags : unsigned {
    kNone = 0,
    kOmitEmpty = 1,  // left out when false, zero, empty, or an empty optional
    kQuoted = 2,     // a number or bool written as a JSON string ("42")
};

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
    unsigned flags = kNone;
};

// Spelled out for compilers without deduction for aggregates.
template <class Record, class Member>
Field(std::string_view, Member Record::*, unsigned = kNone) -> Field<Record, Member>;

// Specialize for types with a JSON form of their own (common/json_writer.h
// and common/json_node.h have what they write to and read from):
//   template <> struct Codec<T> {
//       static void Encode(const T&, Writer& out);
//       static Status Decode(const Node& in, T& out);
//   };
// A codec of a nested form may also declare
//       static Status Decode(const Node& in, T& out, std::string_view path);
// which decoding inside a record prefers, so that its errors name the field.
template <class T>
struct Codec;

// Any JSON value kept as its compact text ("" when absent), for fields whose
// shape the program does not fix.
struct Raw {
    std::string text;
    bool operator==(const Raw&) const = default;
};

}  // namespace common::json
