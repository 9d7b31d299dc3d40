/*
 * Maps each list order to its stored name and back through one table; after renaming an entry,
 * names stored earlier read back as `original`.
 */
#include "domain/node/node_sort.hpp"

#include "base/enums/member_names.hpp"

namespace tarvo::node {
namespace {

constexpr MemberNames<NodeSort, 3> names("NodeSort", {{
    {NodeSort::original, "original"},
    {NodeSort::latencyAscending, "latencyAscending"},
    {NodeSort::latencyDescending, "latencyDescending"},
}});

} // namespace

QString nodeSortName(NodeSort sort) { return names.name(sort); }

NodeSort nodeSortFromName(const QString &name) { return names.find(name).value_or(NodeSort::original); }

} // namespace tarvo::node
