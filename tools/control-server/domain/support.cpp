/*
 * Answers the support routes from conversations held in memory, where current() finds the caller's
 * own by account or guest token. post() stores the user's message and queues an automatic reply;
 * read() counts the queued replies down and moves the due ones into the message list. snapshot()
 * builds the JSON answer without counting, so it matters which of the two a route uses. Routes
 * with a conversation id go through named(), which accepts the id of the caller's own conversation
 * and no other.
 */
#include "domain/support.hpp"

#include <algorithm>

namespace tarvo::devserver {
namespace {

constexpr qsizetype kMaxMessageLength = 4000;

Json message(const std::string &id, const char *role, const std::string &body, const std::string &createdAt) {
    return Json{{"id", id}, {"role", role}, {"body", body}, {"status", "completed"}, {"createdAt", createdAt}};
}

} // namespace

Support::Support(const DemoContext &context, Accounts &accounts, const Diagnostics &diagnostics, const Json &seed)
    : _context(context), _accounts(accounts), _diagnostics(diagnostics),
      _autoReply(seed.value("support", Json::object())
                     .value("autoReply", std::string("Thank you, we got your message."))) {}

void Support::addRoutes(RouteTable &routes) {
    const QString base = QStringLiteral("/api/v1/support/conversation");
    routes.add("GET", base, [this](const ApiRequest &r) {
        const Caller who = caller(r);
        Conversation *conversation = current(who);
        if (!conversation) {
            // Reading creates nothing: a signed-in user without a conversation gets an empty one
            // with no id, while a guest is refused, even with a token, until a POST has started
            // one.
            if (!who.account) {
                throw ApiError::unauthorized();
            }
            return ApiReply::json(
                Json{{"conversation", Json{{"status", "open"}, {"unreadCount", 0}}}, {"messages", Json::array()}});
        }
        return read(*conversation);
    });
    routes.add("GET", base + QStringLiteral("/{id}"), [this](const ApiRequest &r) { return read(named(r)); });
    // Uses snapshot() rather than read(), so opening a conversation does not bring queued replies
    // closer.
    routes.add("POST", base, [this](const ApiRequest &r) { return snapshot(currentOrNew(caller(r))); });
    routes.add("POST", QStringLiteral("/api/v1/support/messages"),
               [this](const ApiRequest &r) { return post(currentOrNew(caller(r)), r); });
    routes.add("POST", base + QStringLiteral("/{id}/messages"),
               [this](const ApiRequest &r) { return post(named(r), r); });
    routes.add("POST", base + QStringLiteral("/{id}/read"), [this](const ApiRequest &r) {
        // Resets the counter alone. Replies still queued are unaffected and raise it again when
        // read() delivers them.
        named(r).unreadCount = 0;
        return ApiReply::json(Json::object());
    });
    routes.add("POST", base + QStringLiteral("/{id}/issues/{issueId}/feedback"),
               [this](const ApiRequest &r) { return feedback(r); });
}

Support::Caller Support::caller(const ApiRequest &request) {
    // An access token takes precedence: when one is sent, the guest token is not looked at, so a
    // request counts as either account or guest.
    if (request.bearerToken()) {
        return Caller{&_accounts.authenticate(request), {}};
    }
    return Caller{nullptr, request.guestToken().value_or(QString()).toStdString()};
}

Support::Conversation *Support::current(const Caller &caller) {
    // The test for an empty guest token is needed because users' conversations store an empty one.
    // Without it, a guest who has no token yet would match the first of those.
    const auto it = std::find_if(_conversations.begin(), _conversations.end(), [&](const Conversation &c) {
        return caller.account ? c.accountId == caller.account->id
                              : !caller.guestToken.empty() && c.guestToken == caller.guestToken;
    });
    return it == _conversations.end() ? nullptr : &*it;
}

Support::Conversation &Support::currentOrNew(const Caller &caller) {
    if (Conversation *conversation = current(caller)) {
        return *conversation;
    }
    // Adding at the end of a deque leaves references to its other elements valid, so the returned
    // reference also survives conversations created later. restoreState() replaces them all.
    Conversation &created = _conversations.emplace_back();
    created.id = _context.shortId("conv-");
    if (caller.account) {
        created.accountId = caller.account->id;
    } else {
        // A guest without a known token starts a new conversation with a token of its own.
        created.guestToken = _context.token("guest-");
    }
    created.updatedAt = _context.now();
    return created;
}

Support::Conversation &Support::named(const ApiRequest &request) {
    const Caller who = caller(request);
    Conversation *conversation = current(who);
    if (!conversation) {
        // Without any credentials the answer is "unauthorized"; a caller with an account or a
        // guest token but no conversation gets "not found", the same as for a wrong id below.
        if (!who.account && who.guestToken.empty()) {
            throw ApiError::unauthorized();
        }
        throw ApiError::notFound();
    }
    if (conversation->id != request.parameters.at(0).toStdString()) {
        throw ApiError::notFound();
    }
    return *conversation;
}

Json Support::saveState() const {
    Json conversations = Json::array();
    for (const Conversation &conversation : _conversations) {
        // The remaining reads are saved with the reply, so a countdown goes on in the next run
        // where it stopped.
        Json pending = Json::array();
        for (const PendingReply &reply : conversation.pendingReplies) {
            pending.push_back(Json{{"message", reply.message}, {"readsLeft", reply.readsLeft}});
        }
        conversations.push_back(Json{{"id", conversation.id},
                                     {"accountId", conversation.accountId},
                                     {"guestToken", conversation.guestToken},
                                     {"messages", conversation.messages},
                                     {"issues", conversation.issues},
                                     {"diagnostics", conversation.diagnostics},
                                     {"pendingReplies", pending},
                                     {"unreadCount", conversation.unreadCount},
                                     {"updatedAt", isoText(conversation.updatedAt)}});
    }
    return Json{{"conversations", conversations}};
}

void Support::restoreState(const Json &state) {
    std::deque<Conversation> conversations;
    for (const Json &entry : state.at("conversations")) {
        // Returns a copy of the list, which the range-for over "pendingReplies" keeps alive while
        // it runs.
        const auto list = [&entry](const char *key) {
            const Json &value = entry.at(key);
            if (!value.is_array()) {
                throw FormatException(QStringLiteral("a conversation's %1 is not a list").arg(QLatin1String(key)));
            }
            return value;
        };
        Conversation conversation;
        conversation.id = entry.at("id").get<std::string>();
        conversation.accountId = entry.at("accountId").get<std::string>();
        conversation.guestToken = entry.at("guestToken").get<std::string>();
        conversation.messages = list("messages");
        conversation.issues = list("issues");
        conversation.diagnostics = list("diagnostics");
        for (const Json &reply : list("pendingReplies")) {
            conversation.pendingReplies.push_back(
                PendingReply{reply.at("message"), reply.at("readsLeft").get<int>()});
        }
        conversation.unreadCount = entry.at("unreadCount").get<std::int64_t>();
        conversation.updatedAt = savedInstant(entry.at("updatedAt"));
        conversations.push_back(std::move(conversation));
    }
    // The one change to the member, made after all entries were parsed, so an exception above
    // leaves the present conversations untouched.
    _conversations = std::move(conversations);
}

ApiReply Support::snapshot(const Conversation &conversation) const {
    Json state{{"id", conversation.id},
               {"status", "open"},
               {"unreadCount", conversation.unreadCount},
               {"updatedAt", isoText(conversation.updatedAt)},
               {"aiState", conversation.pendingReplies.empty() ? "ready" : "processing"},
               {"aiStatusMessage", ""},
               {"aiAttemptCount", 0},
               {"aiConfigured", true}};
    Json reply{{"conversation", state}};
    // This is how a new guest learns the token that currentOrNew() made; it has to be sent back to
    // reach the conversation again.
    if (!conversation.guestToken.empty()) {
        reply["guestToken"] = conversation.guestToken;
    }
    reply["messages"] = conversation.messages;
    reply["issues"] = conversation.issues;
    reply["diagnostics"] = conversation.diagnostics;
    return ApiReply::json(reply);
}

ApiReply Support::read(Conversation &conversation) {
    auto &pending = conversation.pendingReplies;
    for (auto it = pending.begin(); it != pending.end();) {
        // A reply starts with readsLeft 2: the first read lowers it to 1 and keeps it queued, the
        // second lowers it to 0 and delivers it. A message posted between those reads has its own
        // count, so its reply comes one read later.
        if (--it->readsLeft > 0) {
            ++it;
            continue;
        }
        // Replaces the time of queueing with the time of delivery, so the reply's date fits its
        // place at the end of the list.
        it->message["createdAt"] = _context.nowText();
        conversation.messages.push_back(std::move(it->message));
        conversation.unreadCount += 1;
        conversation.updatedAt = _context.now();
        it = pending.erase(it);
    }
    return snapshot(conversation);
}

ApiReply Support::post(Conversation &conversation, const ApiRequest &request) {
    const Json body = request.jsonBody();
    const std::string content = trimmedText(body, "content");
    // The length is counted in UTF-16 units, as QString stores text, so an emoji that needs two
    // units counts twice and 2001 of them are too many.
    if (content.empty() || QString::fromStdString(content).size() > kMaxMessageLength) {
        throw ApiError::invalidInput("a message needs 1 to 4000 characters");
    }
    const std::string clientRequestId = trimmedText(body, "clientRequestId");
    // Messages stored without a clientRequestId compare as empty text, so an empty id must not
    // take part or it would match them. A repeat adds neither a message nor a second reply.
    const bool repeated =
        !clientRequestId.empty() &&
        std::any_of(conversation.messages.begin(), conversation.messages.end(),
                    [&](const Json &m) { return m.value("clientRequestId", std::string()) == clientRequestId; });
    if (repeated) {
        return snapshot(conversation);
    }
    const std::string now = _context.nowText();
    Json sent = message(_context.shortId("msg-"), "user", content, now);
    if (!clientRequestId.empty()) {
        sent["clientRequestId"] = clientRequestId;
    }
    // A copy, since the sentence about the report may be appended and _autoReply must stay the
    // same for later messages.
    std::string reply = _autoReply;
    if (const std::string diagnosticId = trimmedText(body, "diagnosticId"); !diagnosticId.empty()) {
        sent["diagnosticId"] = diagnosticId;
        // A report without a summary is still listed, as a failure with an empty error code, so
        // the message and its issue do not refer to an entry that is absent.
        conversation.diagnostics.push_back(
            _diagnostics.attemptSummary(diagnosticId)
                .value_or(Json{{"id", diagnosticId}, {"result", "failure"}, {"errorCode", ""}}));
        conversation.issues.push_back(Json{{"id", _context.shortId("issue-")},
                                           {"title", "Connection problem"},
                                           {"status", "open"},
                                           {"summary", "Report " + diagnosticId + " is attached."},
                                           {"createdAt", now},
                                           {"updatedAt", now}});
        reply += " We attached your diagnostic report and are looking into it.";
    }
    conversation.messages.push_back(std::move(sent));
    // Just the message is given, so readsLeft takes its default of 2.
    conversation.pendingReplies.push_back({message(_context.shortId("msg-"), "assistant", reply, now)});
    conversation.updatedAt = _context.now();
    return snapshot(conversation);
}

ApiReply Support::feedback(const ApiRequest &request) {
    Conversation &conversation = named(request);
    const std::string status = requiredText(request.jsonBody(), "status");
    if (status != "resolved" && status != "tracking") {
        throw ApiError::invalidInput("status must be resolved or tracking");
    }
    const std::string issueId = request.parameters.at(1).toStdString();
    for (Json &issue : conversation.issues) {
        if (issue["id"] == issueId) {
            // "tracking" is stored as "open", so the user can also reopen an issue that was marked
            // resolved.
            issue["status"] = status == "resolved" ? "resolved" : "open";
            issue["updatedAt"] = _context.nowText();
            return ApiReply::json(Json::object());
        }
    }
    throw ApiError::notFound();
}

} // namespace tarvo::devserver
