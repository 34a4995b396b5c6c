#include "quern/model/event_payload.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/json.h"

namespace quern::model {
namespace {

// A copy owns its object: changing one leaves the other as it was (the run
// context keeps a copy of the github context to compare with after git
// discovery changed it).
TEST(EventPayloadTest, CopiesAreIndependentAndMovedFromReadsEmpty) {
    EventPayload original(boost::json::parse(R"({"ref":"refs/heads/main"})").as_object());
    EventPayload copy = original;
    copy.Object()["ref"] = "refs/tags/v1";
    EXPECT_EQ(original.Object().at("ref"), "refs/heads/main");
    EXPECT_FALSE(copy == original);
    copy = original;
    EXPECT_EQ(copy, original);

    EventPayload moved = std::move(copy);
    EXPECT_EQ(moved, original);
    EXPECT_TRUE(copy.Object().empty());  // a moved-from payload reads as empty
    EXPECT_EQ(copy, EventPayload());
    copy.Object()["n"] = 1;
    EXPECT_EQ(copy.Object().at("n"), 1);
}

TEST(EventPayloadTest, JSONFormIsTheObject) {
    struct Holder {
        EventPayload Event;
        static constexpr auto JSONFields() { return std::make_tuple(common::json::Field{"event", &Holder::Event}); }
    };
    Holder holder{boost::json::parse(R"({"a":[1,{"b":null}]})").as_object()};
    const auto json = common::json::Marshal(holder);
    EXPECT_EQ(json, R"({"event":{"a":[1,{"b":null}]}})");

    Holder back;
    ASSERT_TRUE(common::json::Unmarshal(json, back));
    EXPECT_EQ(back.Event, holder.Event);
    ASSERT_TRUE(common::json::Unmarshal(R"({"event":null})", back));
    EXPECT_TRUE(back.Event.Object().empty());
    EXPECT_FALSE(common::json::Unmarshal(R"({"event":[1]})", back));
}

}  // namespace
}  // namespace quern::model
