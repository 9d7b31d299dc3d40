/*
 * Assembles a document from parser events with a stack of open containers. Each finished value
 * goes through value(), which stores it in the innermost open container, or as the root when none
 * is open. A closing container leaves the stack and is handed to value() in turn, so the document
 * grows from the inside out.
 */
#include "base/json/ordered_document_builder.hpp"

#include "base/errors/app_exception.hpp"

#include <iterator>

namespace tarvo::json {
namespace {

// Up to this many members, finding a repeated key by looking through them is cheaper than an index.
constexpr std::size_t kLinearSearchMembers = 16;

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

} // namespace

bool OrderedDocumentBuilder::start_object(std::size_t) {
    _open.emplace_back().isObject = true;
    return true;
}

bool OrderedDocumentBuilder::start_array(std::size_t) {
    _open.emplace_back().isObject = false;
    return true;
}

bool OrderedDocumentBuilder::key(std::string &name) {
    _open.back().pendingKey = std::move(name);
    return true;
}

std::size_t OrderedDocumentBuilder::memberPosition(Open &object, const std::string &name) {
    auto &members = object.members;
    if (members.size() <= kLinearSearchMembers) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == name) {
                return i;
            }
        }
        return kNotFound;
    }
    // Built at the first lookup past 16 members; from then on value() adds each new member, so the
    // index stays complete.
    if (object.indexOf.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            object.indexOf.emplace(members[i].first, i);
        }
    }
    const auto it = object.indexOf.find(name);
    return it == object.indexOf.end() ? kNotFound : it->second;
}

bool OrderedDocumentBuilder::value(Json v) {
    if (_open.empty()) {
        _root = std::move(v);
        return true;
    }
    Open &top = _open.back();
    if (!top.isObject) {
        top.items.push_back(std::move(v));
        return true;
    }
    // Overwriting in place keeps the member count and the indexed positions valid.
    if (const std::size_t at = memberPosition(top, top.pendingKey); at != kNotFound) {
        top.members[at].second = std::move(v);
        return true;
    }
    // Must run before the push below: size() is still the new member's position, and pendingKey
    // has not been moved away yet.
    if (!top.indexOf.empty()) {
        top.indexOf.emplace(top.pendingKey, top.members.size());
    }
    top.members.emplace_back(std::move(top.pendingKey), std::move(v));
    return true;
}

bool OrderedDocumentBuilder::end_object() {
    auto &members = _open.back().members;
    Json object(Json::object_t(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())));
    // Popped before value() runs, so that the object lands in its parent rather than in itself.
    _open.pop_back();
    return value(std::move(object));
}

bool OrderedDocumentBuilder::end_array() {
    Json list(std::move(_open.back().items));
    _open.pop_back();
    return value(std::move(list));
}

bool OrderedDocumentBuilder::parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
    throw FormatException(QStringLiteral("invalid JSON: ") + QString::fromUtf8(error.what()));
}

} // namespace tarvo::json
