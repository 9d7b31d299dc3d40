// Replies a hostile or broken server could send: each ends the operation with a defined failure
// (or a defined value), never a crash.
#include "control_test_support.hpp"

#include "base/errors/control_api_exception.hpp"

namespace tarvo::control {
namespace {

using testing::ScriptedReply;

// `depth` nested lists around a number: "[[[…1…]]]".
QByteArray nested(int depth) { return QByteArray(depth, '[') + '1' + QByteArray(depth, ']'); }

class ControlHostileReplyTest : public testing::ControlClientTest {};

TEST_F(ControlHostileReplyTest, BodiesThatAreNotSoundJsonEndAsInvalidResponses) {
    const QByteArray deep = nested(900'000); // within the reply limit
    struct Case {
        const char *name;
        int status;
        QByteArray body;
    };
    const std::vector<Case> cases{
        {"nesting in a receipt id", 200, R"({"accepted":true,"incidentId":)" + deep + "}"},
        {"nesting in an error envelope", 500, R"({"error":{"code":"x","detail":)" + deep + "}}"},
        {"nesting of a refused authorisation", 401, deep},
        {"number beyond a double", 200, R"({"accepted":true,"incidentId":1e999})"},
        {"overlong UTF-8", 200, "{\"incidentId\":\"\xc0\xaf\"}"},
        {"encoded surrogate", 200, "{\"incidentId\":\"\xed\xa0\x80\"}"},
        {"escaped lone surrogate", 200, R"({"incidentId":"\ud800"})"},
        {"NUL outside a text", 200, QByteArray("{\"incidentId\":\"i1\"}\0", 17)},
    };
    const auto client = makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->add(ScriptedReply::json(c.status, c.body));
        const auto failure =
            controlFailureOf(client->uploadPublicAppIncident(json::parse(R"({"incidentId":"i1"})")));
        EXPECT_EQ(failure.code(), QStringLiteral("invalid_response"));
        EXPECT_EQ(failure.httpStatus(), c.status);
    }
}

} // namespace
} // namespace tarvo::control
