/*
 * Pins down what the application's exceptions tell the code that catches them. A table throws one
 * exception per row and compares its type name, its text form and what(), all through the common
 * base AppException. The remaining tests check which base class catches which exception, the fixed
 * values some exceptions carry, and the fallback texts for errors that have no message of their
 * own.
 */
#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/errors/update_exceptions.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo {
namespace {

TEST(Errors, TypeNamesAndTextForms) {
    struct Case {
        // Throws the exception itself, so its full type survives; an AppException stored by value
        // in the table would lose the derived part.
        std::function<void()> raise;
        const char *typeName;
        QString text;
    };
    const std::vector<Case> cases{
        {[] { throw ControlApiException(QStringLiteral("timeout"), QStringLiteral("控制服务器响应超时。")); },
         "ControlApiException", QStringLiteral("ControlApiException(timeout): 控制服务器响应超时。")},
        {[] { throw ControlApiException(QStringLiteral("request_failed"), QStringLiteral("x"), 401); },
         "ControlApiException", QStringLiteral("ControlApiException(request_failed, HTTP 401): x")},
        {[] { throw ConnectionAdvice(ConnectionAction::chooseLine); }, "ConnectionAdvice",
         QStringLiteral("ConnectionAdvice(chooseLine)")},
        {[] { throw ConnectionException(QStringLiteral("VPN 连接意外中断。")); }, "ConnectionException",
         QStringLiteral("VPN 连接意外中断。")},
        {[] { throw UpdateCancelledException(); }, "UpdateCancelledException",
         QStringLiteral("ClientUpdateException(cancelled): 更新下载已取消。")},
        {[] { throw UpdateInstallException(QStringLiteral("Windows 更新包包含不安全的文件路径。")); },
         "UpdateInstallException", QStringLiteral("Windows 更新包包含不安全的文件路径。")},
        {[] { throw StateException(QStringLiteral("node_incomplete")); }, "StateException",
         QStringLiteral("node_incomplete")},
        // An empty message still gives a text form: the type name.
        {[] { throw StateException(QString()); }, "StateException", QStringLiteral("StateException")},
        {[] { throw TypeException(QStringLiteral("value \"id\" is not a text")); }, "TypeException",
         QStringLiteral("value \"id\" is not a text")},
    };
    // A row that throws nothing adds a failure, and the loop still goes on to the next row.
    for (const auto &c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown for " << c.typeName;
        } catch (const AppException &e) {
            EXPECT_STREQ(e.typeName(), c.typeName);
            EXPECT_EQ(e.text(), c.text);
            // what() must give the same text as text(), in UTF-8. The temporary byte array lives
            // until the comparison is done.
            EXPECT_STREQ(e.what(), c.text.toUtf8().constData());
        }
    }
}

TEST(Errors, FamiliesAreCaughtByTheirBase) {
    // Each line throws a derived type and names a base, so a change in the class hierarchy that
    // would make existing handlers miss the error fails here.
    EXPECT_THROW(throw UpdateCancelledException(), ClientUpdateException);
    EXPECT_THROW(throw ConnectionAdvice(ConnectionAction::renewAccess), ConnectionException);
    EXPECT_THROW(throw TypeException(QStringLiteral("t")), FormatException);
    EXPECT_THROW(throw ControlApiException(QStringLiteral("c"), QString()), AppException);
    // A reader's format error is not a control-server error.
    try {
        // Handlers are tried in order, so the first one would take this exception if format errors
        // ever became control errors.
        throw FormatException(QStringLiteral("missing"));
    } catch (const ControlApiException &) {
        ADD_FAILURE() << "format error caught as a control error";
    } catch (const FormatException &) {
    }
}

TEST(Errors, UpdateCancelledCarriesTheFixedCodeAndMessage) {
    const UpdateCancelledException e;
    EXPECT_EQ(e.code(), QStringLiteral("cancelled"));
    EXPECT_EQ(e.message(), QStringLiteral("更新下载已取消。"));
}

TEST(Errors, EveryConnectionActionHasItsMemberName) {
    EXPECT_EQ(connectionActionName(ConnectionAction::disconnectNamedVpn), QStringLiteral("disconnectNamedVpn"));
    // The VPN name is available through name() but is not part of the text form, and the message
    // is a fixed code.
    const ConnectionAdvice advice(ConnectionAction::disconnectNamedVpn, QStringLiteral("Office"));
    EXPECT_EQ(advice.message(), QStringLiteral("connection_advice"));
    EXPECT_EQ(advice.name(), QStringLiteral("Office"));
    EXPECT_EQ(advice.text(), QStringLiteral("ConnectionAdvice(disconnectNamedVpn)"));
}

TEST(Errors, DescribeExceptionNeverGivesAnEmptyText) {
    // An empty what() is replaced by a general name, so that a report is never blank.
    EXPECT_EQ(describeException(std::make_exception_ptr(std::runtime_error(""))), QStringLiteral("std::exception"));
    // A thrown int is no std::exception and has no text to ask for.
    EXPECT_EQ(describeException(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    // std::rethrow_exception() must not be given a null pointer, so this case has to be told apart
    // before any rethrow.
    EXPECT_EQ(describeException(nullptr), QStringLiteral("unknown error"));
}

} // namespace
} // namespace tarvo
