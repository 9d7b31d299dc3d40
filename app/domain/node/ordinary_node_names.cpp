/*
 * Builds the display names in two passes. The first groups node positions by country, the second
 * sorts each group by id and writes the names back at the original positions, so the result lines
 * up with the input whatever the grouping did.
 */
#include "domain/node/ordinary_node_names.hpp"

#include "domain/node/country_names.hpp"

#include <algorithm>

namespace tarvo::node {
namespace {

enum class Column { chinese, english, russian };

Column columnOf(const QString &language) {
    if (language == QLatin1String("chinese") || language == QLatin1String("zh")) {
        return Column::chinese;
    }
    if (language == QLatin1String("russian") || language == QLatin1String("ru")) {
        return Column::russian;
    }
    return Column::english;
}

QString groupName(const CountryNames *country, Column column) {
    switch (column) {
    case Column::chinese: return country ? QString::fromUtf8(country->chinese) : QStringLiteral("其他节点");
    case Column::russian: return country ? QString::fromUtf8(country->russian) : QStringLiteral("Другой узел");
    case Column::english: break;
    }
    return country ? QString::fromUtf8(country->english) : QStringLiteral("Other node");
}

struct Group {
    const CountryNames *country; // null: the unknown-country group
    std::vector<std::size_t> positions;
};

} // namespace

QStringList ordinaryNodeNames(const std::vector<OrdinaryNameSource> &nodes, const QString &language) {
    std::vector<Group> groups; // in order of first appearance
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const QString code = nodes[i].countryCode.value_or(QString()).trimmed().toUpper();
        const CountryNames *country = findCountryNames(code);
        // Groups are matched by the address of the country entry, so all codes without an entry
        // share the null group.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [country](const Group &g) { return g.country == country; });
        if (group == groups.end()) {
            // The insertion may move the vector's storage, so the iterator is taken anew from its
            // result.
            group = groups.insert(groups.end(), Group{country, {}});
        }
        group->positions.push_back(i);
    }

    const Column column = columnOf(language);
    const QString separator = column == Column::chinese ? QString() : QStringLiteral(" ");
    // Created at full size because names are filled in by position, not in order.
    QStringList names(static_cast<qsizetype>(nodes.size()));
    for (Group &group : groups) {
        // Ids compare as text, so "10" sorts before "9"; equal ids keep their input order.
        std::stable_sort(group.positions.begin(), group.positions.end(),
                         [&nodes](std::size_t a, std::size_t b) { return nodes[a].id < nodes[b].id; });
        const QString name = groupName(group.country, column);
        if (group.positions.size() == 1) {
            names[static_cast<qsizetype>(group.positions.front())] = name;
            continue;
        }
        // With ids "b" and "a" in one country, the sorted positions are 1, 0: the second node gets
        // number 1 and the first gets number 2.
        for (std::size_t k = 0; k < group.positions.size(); ++k) {
            names[static_cast<qsizetype>(group.positions[k])] = name + separator + QString::number(k + 1);
        }
    }
    return names;
}

} // namespace tarvo::node
