// The loose comparisons of values: type coercion, equality and ordering.
#include "quern/expr/unicode_case.h"
#include "quern/expr/value.h"

namespace quern::expr {

namespace {

// Arrays count as objects when kinds are compared.
ValueKind comparisonKind(const Value& value) {
    auto kind = value.Kind();
    return kind == ValueKind::Array ? ValueKind::Object : kind;
}

// Brings two values to one kind where the language allows it: a number and a
// string compare as numbers; null and booleans become numbers against any
// other kind. Objects and arrays are never converted.
void coerceTypes(Value& left, Value& right) {
    for (;;) {
        auto leftKind = comparisonKind(left);
        auto rightKind = comparisonKind(right);
        if (leftKind == rightKind) return;
        if (leftKind == ValueKind::Number && rightKind == ValueKind::String) {
            right = right.ConvertToNumber();
            return;
        }
        if (leftKind == ValueKind::String && rightKind == ValueKind::Number) {
            left = left.ConvertToNumber();
            return;
        }
        if (leftKind == ValueKind::Null || leftKind == ValueKind::Boolean) {
            left = left.ConvertToNumber();
        } else if (rightKind == ValueKind::Null || rightKind == ValueKind::Boolean) {
            right = right.ConvertToNumber();
        } else {
            return;
        }
    }
}

// How two values order; Unordered when they cannot be ordered (different
// kinds after coercion, NaN, null, objects, arrays).
enum class Order { Less, Equal, Greater, Unordered };

// How two values of one comparison kind order.
Order compareSameKind(const Value& left, const Value& right) {
    switch (left.Kind()) {
    case ValueKind::Boolean:
        if (left.AsBool() == right.AsBool()) return Order::Equal;
        return left.AsBool() ? Order::Greater : Order::Less;
    case ValueKind::Number:
        if (left.AsNumber() < right.AsNumber()) return Order::Less;
        if (left.AsNumber() > right.AsNumber()) return Order::Greater;
        return left.AsNumber() == right.AsNumber() ? Order::Equal : Order::Unordered;
    case ValueKind::String: {
        auto c = CompareIgnoreCase(left.AsString(), right.AsString());
        return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
    }
    default: return Order::Unordered;
    }
}

// Values of one kind compare as they are; others are copied and coerced.
Order compareForOrder(const Value& a, const Value& b) {
    if (comparisonKind(a) == comparisonKind(b)) return compareSameKind(a, b);
    Value left = a;
    Value right = b;
    coerceTypes(left, right);
    if (comparisonKind(left) != comparisonKind(right)) return Order::Unordered;
    return compareSameKind(left, right);
}

// Equality of two values of one comparison kind.
bool equalSameKind(const Value& left, const Value& right) {
    switch (left.Kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Boolean: return left.AsBool() == right.AsBool();
    case ValueKind::Number: return left.AsNumber() == right.AsNumber();
    case ValueKind::String:
        return left.AsString() == right.AsString() || CompareIgnoreCase(left.AsString(), right.AsString()) == 0;
    default: return false;
    }
}

}  // namespace

bool Value::AbstractEqual(const Value& other) const {
    if (comparisonKind(*this) == comparisonKind(other)) return equalSameKind(*this, other);
    Value left = *this;
    Value right = other;
    coerceTypes(left, right);
    if (comparisonKind(left) != comparisonKind(right)) return false;
    return equalSameKind(left, right);
}

bool Value::AbstractLessThan(const Value& other) const { return compareForOrder(*this, other) == Order::Less; }

bool Value::AbstractGreaterThan(const Value& other) const { return compareForOrder(*this, other) == Order::Greater; }

bool Value::AbstractLessThanOrEqual(const Value& other) const {
    return AbstractEqual(other) || AbstractLessThan(other);
}

bool Value::AbstractGreaterThanOrEqual(const Value& other) const {
    return AbstractEqual(other) || AbstractGreaterThan(other);
}

}  // namespace quern::expr
