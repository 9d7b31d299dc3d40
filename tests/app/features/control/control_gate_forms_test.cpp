// The sign-in form's registration and password reset modes over a scripted control server and a
// fake clock: the mode switch, the trial offer, the e-mail code with its cooldown and delivery
// polling, and both submissions.

#include "gate_fixture.hpp"
#include "reported_errors.hpp"

#include "base/async/future.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;
using Mode = control::ControlLoginForm::Mode;
using replies::ok;
using replies::orders;
using replies::refused;
using replies::registered;

// Requests are counted by exact match of method, blank and path, so this string has to equal the
// logged form to the letter; with a typo, the checks that expect zero polls would pass without
// testing anything.
const QString kStatusPath = QStringLiteral("POST /api/v1/email-code/status");

// The token is spliced into the JSON without escaping, so pass plain characters. In registration
// mode an answer with a token is what starts delivery polling; a second token such as "T2" tells
// one code's polls from another's.
ScriptedReply codeWithToken(const char *token = "T1") {
    return ok(QByteArrayLiteral(R"({"statusToken":")") + token + "\"}");
}
// With no token there is nothing to poll for: the code still counts as sent and its cooldown runs,
// but a registration shows the unknown delivery status at once.
ScriptedReply codeWithoutToken() { return ok("{}"); }
// Answers one delivery poll. The word goes into the JSON unescaped and need not be one the form
// knows, which the polling table uses to try "queued".
ScriptedReply status(const char *word) { return ok(QByteArrayLiteral(R"({"status":")") + word + "\"}"); }
// The limit is 64 bits wide because the tests offer 5'000'000'000 bytes, more than a 32-bit
// integer holds.
ScriptedReply offer(int hours, std::int64_t limitBytes) {
    return ok(QStringLiteral(R"({"available":true,"hours":%1,"limitBytes":%2})").arg(hours).arg(limitBytes).toUtf8());
}
ScriptedReply noOffer() { return ok(R"({"available":false})"); }

// Replies are scripted in the order the requests will go out, so the helpers queue a reply before
// the action that asks for it and settle afterwards. A reply queued too late or left over would
// shift the answers of the requests that follow.
class ControlGateFormsTest : public ControlGateFixture {
protected:
    // Looked up through the gate on each call, because tests destroy the gate and start over; a
    // reference kept across that would dangle.
    control::ControlLoginForm &form() { return *gate->loginForm(); }

    // Has to run before the mode helpers, since they act on the form of a gate that is already
    // started.
    void openSignIn() {
        startGateAndSettle();
        showAuth(false, std::nullopt);
        settle();
    }
    // Entering registration asks the server for the trial offer, so a reply is queued even by
    // tests that care nothing for it; without one the next scripted reply would answer the wrong
    // request. A failed ASSERT here returns from this helper alone, and the calling test runs on.
    void toRegistration(ScriptedReply offerReply = noOffer()) {
        transport->add(std::move(offerReply));
        form().toggleMode();
        settle();
        ASSERT_EQ(form().mode(), Mode::registration);
    }
    // Queues no reply, unlike toRegistration: entering reset mode sends no request, so the next
    // scripted reply is left for the code request or the submission.
    void toReset() {
        form().forgotPassword();
        settle();
        ASSERT_EQ(form().mode(), Mode::reset);
    }
    // Registration with an address, its code request sent and its answer held until `answer`.
    void requestHeldCode(async::Promise<void> &answer) {
        // The promise belongs to the caller, who completes it to let the answer through. After the
        // settle the request is out and unanswered, so the form is in its sending state when this
        // returns.
        openSignIn();
        toRegistration();
        form().setEmail(QStringLiteral("new@example.test"));
        transport->add(codeWithoutToken().heldUntil(answer.future()));
        form().sendCode();
        settle();
    }
    // Also used with held replies; the code then stays in flight after the settle, so the helper
    // does not assert that it was sent.
    void sendCode(ScriptedReply reply) {
        transport->add(std::move(reply));
        form().sendCode();
        settle();
    }
    void submitWith(ScriptedReply reply) {
        transport->add(std::move(reply));
        form().submit();
        settle();
    }
    // Registration with an address, its code sent with a status token; the first poll's reply
    // comes right after the code's.
    void registrationCodeSent(ScriptedReply firstPoll) {
        // Both replies are queued before sending because the first poll starts as soon as the code
        // is answered, without any clock time passing. One settle therefore carries the form
        // through the code answer and, unless the reply is held, the first status.
        openSignIn();
        toRegistration();
        form().setEmail(QStringLiteral("new@example.test"));
        transport->add(codeWithToken());
        transport->add(std::move(firstPoll));
        form().sendCode();
        settle();
        ASSERT_TRUE(form().codeSent());
    }
    // Settling after the clock has moved lets the work of the timers that came due finish, so the
    // expectations that follow see its result.
    void advance(Duration by) {
        clock->advance(by);
        settle();
    }
    [[nodiscard]] int requestsTo(const QString &path) const { return static_cast<int>(requests().count(path)); }
    // The placeholder keeps an absent key distinct from an empty one and shows up readably when an
    // expectation fails.
    [[nodiscard]] QString statusKey() { return form().deliveryStatusKey().value_or(QStringLiteral("<none>")); }
    [[nodiscard]] QString messageKey() { return form().messageKey().value_or(QStringLiteral("<none>")); }
    // A request that was sent without a body reads as an empty object, so comparing it with the
    // expected fields fails instead of stopping the test.
    [[nodiscard]] QJsonObject bodyOf(std::size_t request) const {
        return QJsonDocument::fromJson(transport->log().requests.at(request).body.value_or(QByteArray())).object();
    }
    // Needs at least one logged request. A poll or an offer request counts as the last one too, so
    // call this before anything else can go out.
    [[nodiscard]] QJsonObject lastBody() const { return bodyOf(transport->log().requests.size() - 1); }
};

// The cooldown starts at the answer, not at the click, and is driven by a ticker that has to stop
// by itself at 0.
TEST_F(ControlGateFormsTest, TheSendButtonCountsDownAndIsEnabledAgainSixtySecondsAfterTheAnswer) {
    async::Promise<void> answer;
    requestHeldCode(answer);
    // The button has two separate reasons to be disabled: a request in flight, seen here with 0
    // seconds left, and the cooldown, seen after the answer.
    EXPECT_TRUE(form().sendingCode());
    EXPECT_FALSE(form().sendCodeEnabled());
    advance(10s); // the wait for the answer does not count
    EXPECT_EQ(form().resendSeconds(), 0);
    answer.complete();
    settle();
    EXPECT_FALSE(form().sendingCode());
    EXPECT_TRUE(form().codeSent());
    EXPECT_EQ(form().resendSeconds(), 60);
    EXPECT_EQ(form().sendCodeLabel(), QStringLiteral("Resend in 60s"));

    // Each second's value is collected and the whole run compared, 59 down to 0, so a skipped or
    // doubled tick shows up as well as a wrong end.
    std::vector<int> counted;
    for (int second = 1; second <= 60; ++second) {
        advance(1s);
        counted.push_back(form().resendSeconds());
        // The button has to stay disabled through second 59 and come back exactly on second 60,
        // not one tick early or late.
        EXPECT_EQ(form().sendCodeEnabled(), second == 60) << second;
    }
    std::vector<int> expected;
    for (int left = 59; left >= 0; --left) {
        expected.push_back(left);
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(form().sendCodeLabel(), QStringLiteral("Send code"));
    // Advancing past the end would show a negative count or a timer still running if the ticker
    // did not stop.
    advance(5s);
    EXPECT_EQ(form().resendSeconds(), 0) << "the ticker stopped at 0";
    EXPECT_EQ(clock->activeTimers(), 0u);
}

// Both ways back are refused while the code is in flight. If they went through, sign-in would be
// hidden and the answer, with the cooldown it starts, would have no form to land in.
TEST_F(ControlGateFormsTest, SignInStaysWhileTheCodeIsRequestedSoItsAnswerIsKept) {
    async::Promise<void> answer;
    requestHeldCode(answer);
    ASSERT_TRUE(form().sendingCode());
    form().back();
    gate->back(); // Escape
    EXPECT_TRUE(gate->signInVisible());
    EXPECT_EQ(form().mode(), Mode::registration);
    answer.complete();
    settle();
    EXPECT_TRUE(form().codeSent());
    EXPECT_EQ(form().resendSeconds(), 60);
    form().back(); // once answered, back hides sign-in again
    EXPECT_FALSE(gate->signInVisible());
}

// An edited address makes the sent code worthless, so the code and its sent mark go, but the
// cooldown carries on: 60 - 20 = 40 seconds before and after the edit. Leaving the mode is what
// clears it.
TEST_F(ControlGateFormsTest, AnAddressEditKeepsTheCooldownAndAModeSwitchEndsIt) {
    openSignIn();
    toRegistration();
    form().setEmail(QStringLiteral("new@example.test"));
    sendCode(codeWithoutToken());
    form().setCode(QStringLiteral("123456"));
    advance(20s);
    ASSERT_EQ(form().resendSeconds(), 40);

    // editEmail stands for the user's typing and withdraws the code; setEmail changes the field
    // without that effect.
    form().editEmail(QStringLiteral("other@example.test"));
    EXPECT_FALSE(form().codeSent());
    EXPECT_EQ(form().code(), QString());
    EXPECT_EQ(form().resendSeconds(), 40);
    // One more second shows that the ticker itself survived the edit and not merely the number it
    // last showed.
    advance(1s);
    EXPECT_EQ(form().resendSeconds(), 39);

    form().toggleMode(); // back to sign-in
    EXPECT_EQ(form().mode(), Mode::signIn);
    EXPECT_EQ(form().resendSeconds(), 0);
    EXPECT_TRUE(form().sendCodeEnabled());
    EXPECT_EQ(clock->activeTimers(), 0u);
}

// A reset code is requested for username and e-mail together, so an edit of either withdraws it. A
// registration code is requested for the address alone, and editing the username leaves it valid.
TEST_F(ControlGateFormsTest, InResetModeTheUsernameIsACodeTargetAndInRegistrationItIsNot) {
    openSignIn();
    toRegistration();
    form().setEmail(QStringLiteral("new@example.test"));
    sendCode(codeWithoutToken());
    form().setCode(QStringLiteral("123456"));
    form().editUsername(QStringLiteral("someone"));
    EXPECT_TRUE(form().codeSent());
    EXPECT_EQ(form().code(), QStringLiteral("123456"));

    // The toggle back to sign-in also ends the registration cooldown; otherwise the reset code
    // below could not be requested without moving the clock.
    form().toggleMode();
    toReset();
    sendCode(codeWithoutToken());
    form().setCode(QStringLiteral("654321"));
    // The controller's own change of a field is not an edit.
    form().setUsername(QStringLiteral("set by the gate"));
    form().setEmail(QStringLiteral("set@example.test"));
    EXPECT_TRUE(form().codeSent());
    EXPECT_EQ(form().code(), QStringLiteral("654321"));
    form().editUsername(QStringLiteral("demo"));
    EXPECT_FALSE(form().codeSent());
    EXPECT_EQ(form().code(), QString());
    // No time has passed since the answer, so the full 60 seconds remain although the code itself
    // was withdrawn.
    EXPECT_EQ(form().resendSeconds(), 60);
}

// A poll goes out 5 s after the previous answer, so slow answers push later polls back. Polling
// ends on a final word, after 24 answers, or at a deadline that the cases place between 119 and
// 124 s after the code's answer.
TEST_F(ControlGateFormsTest, TheDeliveryStatusFollowsThePollsUntilAFinalAnswerOrTheDeadline) {
    // One scripted poll and the status key expected right after its answer.
    struct Poll {
        ScriptedReply reply;
        QString shown;
        Duration answerAfter = 0s; // how long the server takes to answer
    };
    struct Case {
        const char *name;
        std::vector<Poll> polls;
        // When true, the check on the extra poll at the end expects one more request and the final
        // key is not compared, because that poll's own answer replaces the status.
        bool goesOn;          // another poll follows 5 s after the last answer
        QString finallyShown; // after the polls (a poll due past the deadline shows unknown)
    };
    // Builds a new poll on each call, since the loop below moves the replies out of the table.
    const auto submitted = [] { return Poll{status("submitted"), "email_delivery_submitted"}; };
    std::vector<Case> cases;
    {
        Case c{"a status word this client does not know reads unknown and polling goes on", {}, true, {}};
        c.polls.push_back({status("queued"), "email_delivery_unknown"});
        cases.push_back(std::move(c));
    }
    {
        Case c{"delayed goes on", {}, true, {}};
        c.polls.push_back(submitted());
        c.polls.push_back({status("delayed"), "email_delivery_delayed"});
        cases.push_back(std::move(c));
    }
    // The final words map straight onto their keys, for example "bounced" to
    // email_delivery_bounced. Each follows a submitted answer, so polling is known to be running
    // before the word stops it.
    for (const char *final : {"bounced", "failed", "accepted_by_server"}) {
        const QString key = QStringLiteral("email_delivery_") + QLatin1String(final);
        Case c{final, {}, false, key};
        c.polls.push_back(submitted());
        c.polls.push_back({status(final), key});
        cases.push_back(std::move(c));
    }
    {
        // Both a refusal and an unreachable server are tried, and neither ends polling: the third
        // poll still goes out and its final word replaces the unknown status.
        Case c{"a failed poll counts as unknown and polling goes on", {}, false, "email_delivery_accepted_by_server"};
        c.polls.push_back({refused(503, "internal_error"), "email_delivery_unknown"});
        c.polls.push_back({replies::unreachable(), "email_delivery_unknown"});
        c.polls.push_back({status("accepted_by_server"), "email_delivery_accepted_by_server"});
        cases.push_back(std::move(c));
    }
    {
        Case c{"the 24th answer is final and a status still submitted then reads unknown", {}, false,
               "email_delivery_unknown"};
        // These 23 answers come at 0, 5 and so on up to 110 s, and the 24th at 23 * 5 = 115 s.
        // That is still before the deadline, so it is the count of answers that ends polling here.
        for (int attempt = 0; attempt < 23; ++attempt) {
            c.polls.push_back(submitted());
        }
        c.polls.push_back({status("submitted"), "email_delivery_unknown"});
        cases.push_back(std::move(c));
    }
    {
        // Answers at 0, 55 and 110 s; the fourth poll starts at 115 s and is answered at 125 s.
        Case c{"an answer that comes after the deadline ends polling", {}, false, "email_delivery_unknown"};
        c.polls.push_back(submitted());
        c.polls.push_back({status("submitted"), "email_delivery_submitted", 50s});
        c.polls.push_back({status("submitted"), "email_delivery_submitted", 50s});
        // The server says delayed, yet unknown is expected: an answer at 125 s is too late for its
        // word to be shown.
        c.polls.push_back({status("delayed"), "email_delivery_unknown", 10s});
        cases.push_back(std::move(c));
    }
    {
        // The last answer at 119 s: the poll due at 124 s asks nothing.
        Case c{"a poll due after the deadline asks nothing", {}, false, "email_delivery_unknown"};
        c.polls.push_back(submitted());
        c.polls.push_back({status("submitted"), "email_delivery_submitted", 50s});
        c.polls.push_back({status("submitted"), "email_delivery_submitted", 50s});
        // At 119 s the answer is still in time, so delayed is shown first. It turns to unknown 5 s
        // later, when the next poll would be due, without a request.
        c.polls.push_back({status("delayed"), "email_delivery_delayed", 4s});
        cases.push_back(std::move(c));
    }

    // The cases are taken by non-const reference because their replies are moved into the
    // transport; each case can run only once.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One promise per poll, though only the slow polls use theirs. They are declared outside
        // the loop so that a held reply can be completed after its request has gone out.
        std::vector<async::Promise<void>> answers(c.polls.size());
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            if (c.polls[i].answerAfter > 0s) {
                c.polls[i].reply = std::move(c.polls[i].reply).heldUntil(answers[i].future());
            }
        }
        // The first poll needs no clock step, so its reply is queued together with the code's. The
        // later replies are added one at a time, just before their poll is due.
        registrationCodeSent(std::move(c.polls.front().reply));
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                transport->add(std::move(c.polls[i].reply));
                advance(5s);
            }
            // The clock moves while the request is open, and only then is the answer released;
            // this is how a slow server uses up time before the deadline.
            if (c.polls[i].answerAfter > 0s) {
                advance(c.polls[i].answerAfter);
                answers[i].complete();
                settle();
            }
            // Checking the count after each answer catches a poll that came early or twice, which
            // the status key alone would not show.
            EXPECT_EQ(requestsTo(kStatusPath), static_cast<int>(i) + 1);
            EXPECT_EQ(statusKey(), c.polls[i].shown);
        }
        // A reply is ready in either case, so a poll that should not go out would be answered and
        // counted. If polling has ended the reply stays unused, and clearReplies removes it before
        // the next case.
        transport->add(status("submitted"));
        advance(5s);
        EXPECT_EQ(requestsTo(kStatusPath), static_cast<int>(c.polls.size()) + (c.goesOn ? 1 : 0));
        if (!c.goesOn) {
            EXPECT_EQ(statusKey(), c.finallyShown);
        }
        // The delivery status is information only: even bounced or failed leaves the code marked
        // as sent, so the user can still enter it.
        EXPECT_TRUE(form().codeSent());
        transport->clearReplies();
        startOver();
    }
}

// The two modes differ in what they reveal about delivery: registration reports a status, while
// reset shows one fixed text and ignores a status token even when the server sends it.
TEST_F(ControlGateFormsTest, ACodeWithoutStatusTokenShowsUnknownAtOnceAndAResetCodePollsNothing) {
    openSignIn();
    toRegistration();
    form().setEmail(QStringLiteral(" new@example.test "));
    sendCode(codeWithoutToken());
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/register/email-code"));
    // The blanks around the address are trimmed for the request.
    EXPECT_EQ(lastBody(), (QJsonObject{{"email", "new@example.test"}}));
    EXPECT_EQ(statusKey(), QStringLiteral("email_delivery_unknown"));
    EXPECT_EQ(form().codeStatus(), QStringLiteral("Delivery status is unavailable. Check your email or retry later."));
    // Ten seconds would cover two poll intervals, so a poll started by mistake would be counted.
    advance(10s);
    EXPECT_EQ(requestsTo(kStatusPath), 0);

    // Goes from registration straight to reset. The switch ends the cooldown and keeps the
    // address, which is why a code can be sent at once and the body below still holds the e-mail.
    form().forgotPassword();
    form().setUsername(QStringLiteral("  demo "));
    // A token is sent on purpose, to show that it is the mode and not a missing token that
    // prevents polling.
    sendCode(codeWithToken());
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/password-reset/email-code"));
    EXPECT_EQ(lastBody(), (QJsonObject{{"email", "new@example.test"}, {"username", "demo"}}));
    EXPECT_TRUE(form().codeSent());
    EXPECT_EQ(statusKey(), QStringLiteral("<none>"));
    EXPECT_EQ(form().codeStatus(), QStringLiteral("If the account details match, a code has been emailed."));
    advance(10s);
    EXPECT_EQ(requestsTo(kStatusPath), 0);
}

// The field checks happen before anything is sent, and a username of blanks counts as missing. The
// repeated calls are ignored silently, which only the request count at the end can show.
TEST_F(ControlGateFormsTest, ACodeRequestIsRefusedWithoutItsFieldsWhileBusyAndWhileCoolingDown) {
    openSignIn();
    toRegistration();
    form().sendCode();
    EXPECT_EQ(messageKey(), QStringLiteral("register_email_required"));
    form().forgotPassword();
    form().setEmail(QStringLiteral("a@example.test"));
    form().setUsername(QStringLiteral("  "));
    form().sendCode();
    EXPECT_EQ(messageKey(), QStringLiteral("reset_required_fields"));
    EXPECT_FALSE(form().messageIsSuccess());
    // Taken after the refused attempts, so the final count covers just the one request that was
    // allowed.
    const int asked = static_cast<int>(transport->log().requests.size());

    form().setUsername(QStringLiteral("demo"));
    async::Promise<void> answer;
    transport->add(codeWithoutToken().heldUntil(answer.future()));
    form().sendCode();
    settle();
    // A request that goes ahead clears the message the refused attempt left behind.
    EXPECT_EQ(messageKey(), QStringLiteral("<none>"));
    form().sendCode(); // while the first is sent
    form().toggleMode(); // a switch waits too
    form().forgotPassword();
    EXPECT_EQ(form().mode(), Mode::reset);
    answer.complete();
    settle();
    form().sendCode(); // while cooling down
    settle();
    EXPECT_EQ(static_cast<int>(transport->log().requests.size()), asked + 1);
}

// An answer to a request that no longer applies must have no effect: no sent mark, no cooldown and
// no polling, although it carries a token.
TEST_F(ControlGateFormsTest, AnAddressEditOrLeavingResumedDropsTheAnswerOfARunningCodeRequest) {
    for (const bool leaveResumed : {false, true}) {
        SCOPED_TRACE(leaveResumed ? "lifecycle" : "edit");
        openSignIn();
        toRegistration();
        form().setEmail(QStringLiteral("new@example.test"));
        async::Promise<void> answer;
        transport->add(codeWithToken().heldUntil(answer.future()));
        form().sendCode();
        settle();
        if (leaveResumed) {
            lifecycle.setResumed(false);
        } else {
            form().editEmail(QStringLiteral("other@example.test"));
        }
        answer.complete();
        settle();
        EXPECT_FALSE(form().codeSent());
        EXPECT_FALSE(form().sendingCode());
        EXPECT_EQ(form().resendSeconds(), 0);
        // Since the dropped answer starts no cooldown, the user can ask for a code for the new
        // address straight away.
        EXPECT_TRUE(form().sendCodeEnabled());
        EXPECT_EQ(requestsTo(kStatusPath), 0);
        // The lifecycle object belongs to the fixture, so it is put back to resumed before the
        // next case runs.
        lifecycle.setResumed(true);
        startOver();
    }
}

// Polling and cooldown react differently to leaving the foreground. The cooldown reads 60 - 2 - 10
// = 48 while away and 38 ten seconds after the return, but the poll due at 5 s never goes out and
// resuming does not restart it.
TEST_F(ControlGateFormsTest, LeavingResumedStopsPollingForGoodWhileTheCooldownCountsOn) {
    registrationCodeSent(status("submitted"));
    advance(2s);
    lifecycle.setResumed(false);
    advance(10s);
    EXPECT_EQ(requestsTo(kStatusPath), 1);
    EXPECT_EQ(form().resendSeconds(), 48);
    lifecycle.setResumed(true);
    settle();
    advance(10s);
    EXPECT_EQ(requestsTo(kStatusPath), 1);
    EXPECT_EQ(form().resendSeconds(), 38);
    EXPECT_EQ(statusKey(), QStringLiteral("email_delivery_submitted")) << "the last status stays";
}

// Two codes overlap here: the first one's second poll is unanswered while the next code is sent
// and polled. The late answer says delayed, a word the next code's poll never gives, so any leak
// would be visible.
TEST_F(ControlGateFormsTest, APollAnsweredAfterItsCodeWasLeftChangesNothingOfTheNextCode) {
    registrationCodeSent(status("submitted"));
    async::Promise<void> late;
    transport->add(status("delayed").heldUntil(late.future()));
    advance(5s); // the second poll of the first code waits for its answer
    ASSERT_EQ(requestsTo(kStatusPath), 2);

    form().toggleMode();
    toRegistration();
    form().setEmail(QStringLiteral("next@example.test"));
    transport->add(codeWithToken("T2"));
    transport->add(status("submitted"));
    form().sendCode();
    settle();
    // Two polls for the first code plus the immediate first poll for the next one.
    ASSERT_EQ(requestsTo(kStatusPath), 3);

    late.complete(); // the first code's answer
    settle();
    EXPECT_EQ(statusKey(), QStringLiteral("email_delivery_submitted"));
    transport->add(status("accepted_by_server"));
    advance(5s);
    EXPECT_EQ(requestsTo(kStatusPath), 4) << "the next code's polling goes on";
    // The token in the body proves that the continuing poll belongs to the next code and not to a
    // revived first one.
    EXPECT_EQ(lastBody(), (QJsonObject{{"statusToken", "T2"}}));
    EXPECT_EQ(statusKey(), QStringLiteral("email_delivery_accepted_by_server"));
}

// Three separate ways to end polling; each part starts from a fresh code with one poll answered
// and the next one waiting on its timer.
TEST_F(ControlGateFormsTest, HidingSignInASubmissionAndDisposalStopPolling) {
    registrationCodeSent(status("submitted"));
    form().back(); // hides sign-in
    EXPECT_FALSE(gate->signInVisible());
    EXPECT_EQ(form().mode(), Mode::signIn);
    advance(10s);
    EXPECT_EQ(requestsTo(kStatusPath), 1);
    startOver();

    registrationCodeSent(status("submitted"));
    // Even a submission refused for its fields, which sends nothing, ends polling for good.
    form().submit(); // refused: no username
    EXPECT_EQ(messageKey(), QStringLiteral("auth_required_fields"));
    advance(10s);
    EXPECT_EQ(requestsTo(kStatusPath), 1);
    startOver();

    registrationCodeSent(status("submitted"));
    EXPECT_EQ(clock->activeTimers(), 2u); // the ticker and the next poll
    // Destroying the gate has to cancel both timers, or they would later fire into a form that is
    // gone.
    gate.reset();
    EXPECT_EQ(clock->activeTimers(), 0u);
}

// Each case leaves one kind of request open, destroys the gate and then lets the answer in. The
// form's continuation must notice that its owner is gone, so no timer starts and no error is
// reported.
TEST_F(ControlGateFormsTest, AGateDestroyedWhileARequestOfTheFormRunsTouchesNothingWhenTheAnswerComes) {
    struct Case {
        const char *name;
        // The function runs after sign-in is open and has to leave its request sent but
        // unanswered. It reaches the form through the fixture at call time, as each case has a new
        // gate.
        std::function<void(ScriptedReply held)> start; // sends the request that `held` answers
    };
    const std::vector<Case> cases{
        {"a code request",
         [this](ScriptedReply held) {
             toRegistration();
             form().setEmail(QStringLiteral("new@example.test"));
             sendCode(std::move(held));
         }},
        {"a status poll",
         [this](ScriptedReply held) {
             toRegistration();
             form().setEmail(QStringLiteral("new@example.test"));
             transport->add(codeWithToken());
             transport->add(std::move(held));
             form().sendCode();
             settle();
         }},
        {"the trial offer", [this](ScriptedReply held) { toRegistration(std::move(held)); }},
        {"a reset",
         [this](ScriptedReply held) {
             toReset();
             form().setUsername(QStringLiteral("demo"));
             form().setEmail(QStringLiteral("a@example.test"));
             form().setCode(QStringLiteral("123456"));
             form().setNewPassword(QStringLiteral("new pass"));
             form().setConfirmPassword(QStringLiteral("new pass"));
             submitWith(std::move(held));
         }},
        {"a registration",
         [this](ScriptedReply held) {
             toRegistration();
             form().setUsername(QStringLiteral("newbie"));
             form().setPassword(QStringLiteral("long password"));
             form().setEmail(QStringLiteral("new@example.test"));
             form().setCode(QStringLiteral("123456"));
             submitWith(std::move(held));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportedErrors reported;
        openSignIn();
        async::Promise<void> answer;
        // One body carries the fields of the code, poll and offer answers together, so the answer
        // is meaningful to whichever request is held and would cause a visible change if it were
        // applied.
        c.start(ok(R"({"statusToken":"T9","status":"delayed","available":true,"hours":1,"limitBytes":1})")
                    .heldUntil(answer.future()));
        gate.reset();
        answer.complete();
        settle();
        // Long enough for a poll timer started by a late answer to come due.
        advance(10s);
        EXPECT_EQ(clock->activeTimers(), 0u);
        EXPECT_TRUE(reported.texts.empty());
        startOver();
    }
}

// Two offers are requested before either is answered, and the answers arrive in reverse order. The
// 72-hour offer of the first visit comes last and must not replace the 24-hour one.
TEST_F(ControlGateFormsTest, OnlyTheLatestTrialOfferShowsAndOnlyInRegistrationMode) {
    openSignIn();
    async::Promise<void> first;
    async::Promise<void> second;
    toRegistration(offer(72, 5'000'000'000).heldUntil(first.future()));
    form().toggleMode();
    toRegistration(offer(24, 1'500'000'000).heldUntil(second.future()));
    second.complete();
    settle();
    first.complete();
    settle();
    ASSERT_TRUE(form().trialOffer());
    EXPECT_EQ(form().trialOffer()->hours, 24);
    EXPECT_TRUE(form().hasTrialOffer());
    // The text counts in decimal units: 1'500'000'000 bytes read as 1.5 GB.
    EXPECT_EQ(form().trialOfferText(), QStringLiteral("24-hour free trial · 1.5 GB total"));

    form().toggleMode();
    EXPECT_FALSE(form().trialOffer());
    async::Promise<void> late;
    toRegistration(offer(72, 5'000'000'000).heldUntil(late.future()));
    form().toggleMode();
    late.complete();
    settle();
    EXPECT_FALSE(form().trialOffer()) << "an answer after leaving registration is dropped";

    ReportedErrors reported;
    // The offer is optional, so a refusal, an unreachable server and an unreadable body alike
    // leave it absent, with no message to the user and no reported error.
    for (ScriptedReply failing : {refused(503, "internal_error"), replies::unreachable(), ok("not json")}) {
        toRegistration(std::move(failing));
        EXPECT_FALSE(form().hasTrialOffer());
        EXPECT_FALSE(form().hasMessage());
        // Returns to sign-in, because toRegistration toggles and would otherwise leave
        // registration on the next round.
        form().toggleMode();
    }
    EXPECT_TRUE(reported.texts.empty());
}

// Username, password and e-mail survive a switch; the code, both reset passwords, the message, the
// sent mark and the cooldown do not.
TEST_F(ControlGateFormsTest, AModeSwitchKeepsTheAccountFieldsAndClearsTheRest) {
    openSignIn();
    form().setUsername(QStringLiteral("demo"));
    form().setPassword(QStringLiteral("pw"));
    form().setEmail(QStringLiteral("a@example.test"));
    toReset();
    sendCode(codeWithoutToken());
    form().setCode(QStringLiteral("123456"));
    form().setNewPassword(QStringLiteral("new"));
    form().setConfirmPassword(QStringLiteral("other"));
    form().submit();
    ASSERT_EQ(messageKey(), QStringLiteral("reset_password_mismatch"));

    form().toggleMode(); // reset mode's toggle goes back to sign-in
    EXPECT_EQ(form().mode(), Mode::signIn);
    EXPECT_FALSE(form().hasMessage());
    // The code is filled again in sign-in mode so that the switch into registration has something
    // to clear; the earlier switch has been made already.
    form().setCode(QStringLiteral("123456"));
    toRegistration(offer(72, 5'000'000'000));
    EXPECT_EQ(form().username(), QStringLiteral("demo"));
    EXPECT_EQ(form().password(), QStringLiteral("pw"));
    EXPECT_EQ(form().email(), QStringLiteral("a@example.test"));
    EXPECT_EQ(form().code(), QString());
    EXPECT_EQ(form().newPassword(), QString());
    EXPECT_EQ(form().confirmPassword(), QString());
    EXPECT_FALSE(form().codeSent());
    EXPECT_FALSE(form().hasMessage());
    EXPECT_EQ(form().resendSeconds(), 0);
    EXPECT_TRUE(form().hasTrialOffer());
    EXPECT_EQ(requests().last(), QStringLiteral("GET /api/v1/register/trial"));

    // The back control leaves reset mode; elsewhere it hides sign-in, and both leave the modes.
    form().toggleMode();
    toReset();
    form().back();
    EXPECT_EQ(form().mode(), Mode::signIn);
    EXPECT_TRUE(gate->signInVisible());
    // Reset mode is entered once more to show that presenting sign-in anew also goes back to the
    // sign-in mode.
    toReset();
    showAuth(false, std::nullopt);
    EXPECT_EQ(form().mode(), Mode::signIn);
}

// A reset needs all of its fields, with blanks counting as missing for username and e-mail, and
// the two passwords have to match exactly: "new pass" differs from "new pass " and from "New
// pass".
TEST_F(ControlGateFormsTest, AResetIsRefusedWithoutItsFieldsOrWithConfirmationsThatDiffer) {
    struct Case {
        const char *name;
        const char *username;
        const char *email;
        const char *code;
        const char *newPassword;
        const char *confirmation;
        const char *messageKey;
    };
    const Case cases[] = {
        {"no username", " ", "a@example.test", "123456", "new pass", "new pass", "reset_required_fields"},
        {"no e-mail", "demo", " ", "123456", "new pass", "new pass", "reset_required_fields"},
        {"no code", "demo", "a@example.test", "", "new pass", "new pass", "reset_required_fields"},
        {"no new password", "demo", "a@example.test", "123456", "", "", "reset_required_fields"},
        {"a confirmation with a trailing blank", "demo", "a@example.test", "123456", "new pass", "new pass ",
         "reset_password_mismatch"},
        {"a confirmation in another case", "demo", "a@example.test", "123456", "new pass", "New pass",
         "reset_password_mismatch"},
    };
    openSignIn();
    toReset();
    const auto asked = transport->log().requests.size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every field is set in each row, so nothing is carried over from the row before and one
        // fault at a time decides the message.
        form().setUsername(QString::fromLatin1(c.username));
        form().setEmail(QString::fromLatin1(c.email));
        form().setCode(QString::fromLatin1(c.code));
        form().setNewPassword(QString::fromLatin1(c.newPassword));
        form().setConfirmPassword(QString::fromLatin1(c.confirmation));
        form().submit();
        settle();
        EXPECT_EQ(messageKey(), QString::fromLatin1(c.messageKey));
        EXPECT_FALSE(form().messageIsSuccess());
    }
    // All the rows are refused in the form itself; no reply was scripted and no request may have
    // gone out.
    EXPECT_EQ(transport->log().requests.size(), asked);
}

// While the reset runs, the form cannot be left by any route, and on success it goes back to
// sign-in by itself. The old sign-in password is cleared too, since it no longer fits the account.
TEST_F(ControlGateFormsTest, ASuccessfulResetReturnsToSignInWithTheSuccessMessageAndEmptyPasswords) {
    openSignIn();
    form().setPassword(QStringLiteral("old"));
    toReset();
    form().setUsername(QStringLiteral(" demo "));
    form().setEmail(QStringLiteral(" a@example.test "));
    sendCode(codeWithoutToken());
    form().setCode(QStringLiteral(" 123456 "));
    form().setNewPassword(QStringLiteral(" new pass "));
    form().setConfirmPassword(QStringLiteral(" new pass "));
    async::Promise<void> answer;
    transport->add(ok("{}").heldUntil(answer.future()));
    form().submit();
    settle();
    EXPECT_TRUE(form().submitting());
    EXPECT_FALSE(form().actionsEnabled());
    form().back(); // neither back to sign-in nor away while the reset runs
    form().toggleMode();
    gate->back();
    EXPECT_EQ(form().mode(), Mode::reset);
    EXPECT_TRUE(gate->signInVisible());
    answer.complete();
    settle();
    EXPECT_EQ(requests().last(), QStringLiteral("POST /api/v1/password-reset"));
    // Username, e-mail and code are trimmed for the request, but the password is sent with its
    // blanks, because they are part of it.
    EXPECT_EQ(lastBody(), (QJsonObject{{"email", "a@example.test"},
                                       {"emailCode", "123456"},
                                       {"newPassword", " new pass "},
                                       {"username", "demo"}}));
    EXPECT_EQ(form().mode(), Mode::signIn);
    EXPECT_EQ(messageKey(), QStringLiteral("reset_completed"));
    EXPECT_TRUE(form().messageIsSuccess());
    // Trimming applies to the request alone: the fields keep what was typed, blanks included.
    EXPECT_EQ(form().username(), QStringLiteral(" demo "));
    EXPECT_EQ(form().email(), QStringLiteral(" a@example.test "));
    EXPECT_EQ(form().code(), QString());
    EXPECT_EQ(form().password(), QString());
    EXPECT_EQ(form().newPassword(), QString());
    EXPECT_EQ(form().confirmPassword(), QString());
    EXPECT_FALSE(form().codeSent());
    EXPECT_EQ(form().resendSeconds(), 0);
    EXPECT_FALSE(form().submitting());
    EXPECT_EQ(clock->activeTimers(), 0u);
    EXPECT_TRUE(gate->signInVisible());
}

// Registration is a chain of requests: register, log in, then register the device and load the
// orders. The first failure stops the chain, shows its message and keeps the form in registration
// mode.
TEST_F(ControlGateFormsTest, ARegistrationRegistersThenSignsInAndAFailedStepLeavesTheFormInRegistration) {
    struct Case {
        const char *name;
        std::vector<ScriptedReply> replies;
        bool storeFails;
        const char *messageKey; // none: signed in
        QStringList requests;
        // True where the failure is also expected to reach the reported errors once, besides the
        // message in the form; a plain server refusal is not reported.
        bool lastResort;
    };
    const QString registerPath = QStringLiteral("POST /api/v1/register");
    const QString loginPath = QStringLiteral("POST /api/v1/login");
    std::vector<Case> cases;
    // The replies are listed in the order of the requests, so the second one answers the login
    // that follows the registration without another action by the user.
    cases.push_back({"signed in",
                     {ok(R"({"id":"u9"})"), replies::login("A1", "newbie"), registered("D1"), orders({})},
                     false,
                     nullptr,
                     {registerPath, loginPath, QStringLiteral("POST /api/v1/devices"),
                      QStringLiteral("GET /api/v1/payments/orders")},
                     false});
    cases.push_back({"a taken username", {refused(409, "conflict")}, false, "control_conflict", {registerPath}, false});
    cases.push_back({"a login that fails after the registration",
                     {ok("{}"), refused(401, "invalid_credentials")},
                     false,
                     "control_invalid_credentials",
                     {registerPath, loginPath},
                     false});
    // The login is answered but the session cannot be stored, so the chain ends before the device
    // request and nobody is signed in.
    cases.push_back({"a store that fails after the login",
                     {ok("{}"), replies::login("A1", "newbie")},
                     true,
                     "operation_failed",
                     {registerPath, loginPath},
                     true});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportedErrors reported;
        openSignIn();
        toRegistration();
        // The gate's start and the trial offer have logged requests already; counting from here
        // leaves just those of the submission, with the registration first.
        const int before = static_cast<int>(transport->log().requests.size());
        form().setUsername(QStringLiteral(" newbie "));
        form().setPassword(QStringLiteral(" long password "));
        form().setEmail(QStringLiteral("new@example.test"));
        // Two digits are enough here: the form passes the code on as typed, without checking its
        // length.
        form().setCode(QStringLiteral("12"));
        for (ScriptedReply &reply : c.replies) {
            transport->add(std::move(reply));
        }
        store->failChanges = c.storeFails;
        form().submit();
        settle();
        EXPECT_EQ(requests().mid(before), c.requests);
        EXPECT_EQ(bodyOf(before),
                  (QJsonObject{{"email", "new@example.test"},
                               {"emailCode", "12"},
                               {"password", " long password "},
                               {"username", "newbie"}}));
        EXPECT_FALSE(form().submitting());
        if (c.messageKey == nullptr) {
            EXPECT_TRUE(session().has_value());
            EXPECT_FALSE(gate->signInVisible());
        } else {
            EXPECT_EQ(messageKey(), QString::fromLatin1(c.messageKey));
            EXPECT_EQ(form().mode(), Mode::registration);
            EXPECT_TRUE(gate->signInVisible());
        }
        EXPECT_EQ(reported.texts.size(), c.lastResort ? 1u : 0u);
        startOver();
    }
}

// Without a code the form names the e-mail message, even though the address is filled in; the same
// key covers both fields. An empty password, with the code now present, gives the general one.
TEST_F(ControlGateFormsTest, ARegistrationNeedsAddressAndCodeAndSignOutLeavesRegistrationMode) {
    openSignIn();
    toRegistration();
    form().setUsername(QStringLiteral("newbie"));
    form().setPassword(QStringLiteral("long password"));
    form().setEmail(QStringLiteral("new@example.test"));
    form().submit();
    EXPECT_EQ(messageKey(), QStringLiteral("register_email_required"));
    form().setCode(QStringLiteral("123456"));
    form().setPassword(QString());
    form().submit();
    EXPECT_EQ(messageKey(), QStringLiteral("auth_required_fields"));

    form().setPassword(QStringLiteral("long password"));
    // Four replies for one submission: the registration, the login, the device and the orders.
    transport->add(ok("{}"));
    transport->add(replies::login("A1", "newbie"));
    transport->add(registered("D1"));
    transport->add(orders({}));
    form().submit();
    settle();
    ASSERT_TRUE(session().has_value());
    EXPECT_EQ(form().mode(), Mode::registration) << "the form stays as it was while hidden";
    // Answers the request that the sign-out sends. The mode is left when sign-in is shown again
    // afterwards, not when the registration succeeded.
    transport->add(ok("{}"));
    (void)await(session()->logout());
    settle();
    EXPECT_EQ(form().mode(), Mode::signIn);
    EXPECT_TRUE(gate->signInVisible());
}

} // namespace
} // namespace tarvo::testing
