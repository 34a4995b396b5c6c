#include <gtest/gtest.h>

#include "registration/registration.h"

namespace skerrow::registration {
namespace {

// Answers every question with nothing, and counts the questions.
class SilentSurvey : public Survey {
public:
    int Questions = 0;
    std::string GetInput(const std::string&, const std::string& defaultValue) override {
        ++Questions;
        return defaultValue;
    }
    std::string GetSelectInput(const std::string&, const std::vector<std::string>&, const std::string& d) override {
        ++Questions;
        return d;
    }
    std::vector<std::string> GetMultiSelectInput(const std::string&, const std::vector<std::string>&) override {
        ++Questions;
        return {};
    }
};

protocol::RunnerSettings twoRunners() {
    protocol::RunnerSettings settings;
    for (const auto& [name, url] :
         {std::pair{"a", "https://github.com/o/one"}, std::pair{"b", "https://github.com/o/two"}}) {
        protocol::RunnerInstance instance;
        instance.Agent.Name = name;
        instance.RegistrationURL = url;
        settings.Instances.push_back(instance);
    }
    return settings;
}

TEST(RemoveTest, CandidatesAndThePersonalAccessTokenRule) {
    SilentSurvey survey;
    // Neither URL nor name matches: nothing to do, nothing asked.
    RemoveRunner other;
    other.URL = "https://github.com/o/three";
    other.Name = "c";
    auto none = Remove(other, twoRunners(), survey, std::nullopt);
    ASSERT_TRUE(none.Result);
    ASSERT_TRUE(none.Remaining);
    EXPECT_EQ(none.Remaining->Instances.size(), 2u);

    // A name that matches nothing and no URL: every instance is a candidate,
    // and two URLs need a personal access token before the service is asked.
    RemoveRunner unattended;
    unattended.Name = "nobody";
    unattended.Token = "t";
    unattended.Unattended = true;
    auto needPat = Remove(unattended, twoRunners(), survey, std::nullopt);
    ASSERT_FALSE(needPat.Result);
    EXPECT_EQ(needPat.Result.error().Message(),
              "you have to provide a Personal access token with access to the repositories to remove or use the "
              "--url parameter");
    EXPECT_FALSE(needPat.Remaining);
    EXPECT_EQ(survey.Questions, 0);

    // Asked which to remove, choosing none.
    RemoveRunner interactive;
    auto nothing = Remove(interactive, twoRunners(), survey, std::nullopt);
    ASSERT_FALSE(nothing.Result);
    EXPECT_EQ(nothing.Result.error().Message(), "nothing selected, no runner matches");
    EXPECT_EQ(survey.Questions, 1);
}

TEST(RemoveTest, ForceDropsRunnersTheServiceCannotBeAskedAbout) {
    SilentSurvey survey;
    RemoveRunner options;
    options.URL = "https://github.com/o/one";
    options.Name = "nobody";
    options.Unattended = true;
    options.Force = true;  // no token: the removal at the service fails, and is ignored
    auto outcome = Remove(options, twoRunners(), survey, std::nullopt);
    ASSERT_TRUE(outcome.Result);
    ASSERT_TRUE(outcome.Remaining);
    ASSERT_EQ(outcome.Remaining->Instances.size(), 1u);
    EXPECT_EQ(outcome.Remaining->Instances[0].Agent.Name, "b");
}

}  // namespace
}  // namespace skerrow::registration
