#pragma once

#include "main/shell/shell_pages.hpp"

#include "domain/node/node_info.hpp"
#include "domain/node/node_sort.hpp"
#include "services/probe/node_probe_result.hpp"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tarvo::app {

class ShellContext;

// The shell's side of the node screens: which list the node page shows, the simple list's rows
// and names, the latency tests over all nodes or one, and the full list's sort and region filter.
// A test result lands on the card that has the tested node's control id and profile id when the
// result arrives, or nowhere: a list replaced meanwhile never gets it on another node's card.
class NodeListFlow {
public:
    explicit NodeListFlow(ShellContext &shell) : _shell(shell) {}

    // Everybody but an account with the special flag sees the simple list, also signed out.
    [[nodiscard]] bool simpleView() const;
    // Loads nodes first when there are none after start-up, then pushes the node page.
    void openNodes();
    // `pageId` is read when a connect runs: the push that returns the id builds the first inputs.
    [[nodiscard]] SimpleNodesPageInputs simpleNodesPageInputs(std::shared_ptr<const int> pageId);
    [[nodiscard]] NodesPageInputs nodesPageInputs();
    // One display name per card, in the shell's language.
    [[nodiscard]] QStringList ordinaryNodeNames() const;

    [[nodiscard]] QCoro::Task<void> runTest();
    [[nodiscard]] QCoro::Task<void> probeNode(int index);
    [[nodiscard]] QCoro::Task<void> setNodeSort(node::NodeSort sort);
    [[nodiscard]] QCoro::Task<void> setNodeRegionFilter(QString filter);
    // The simple list's connect: closes the page on success; a failure is an information notice.
    [[nodiscard]] QCoro::Task<void> connectFromSimpleList(QString controlNodeId, int pageId);
    // The full list's connect: a failure is an information notice and answers false.
    [[nodiscard]] QCoro::Task<bool> connectFromFullList(int index);

private:
    // Who a tested card was when its test started.
    struct TestedNode {
        std::optional<QString> controlNodeId;
        QString profileId;
    };

    // The card that is this node now, or none.
    [[nodiscard]] node::NodeInfo *_cardOf(const TestedNode &tested) const;
    void _applyProbeResult(const TestedNode &tested, const probe::NodeProbeResult &result);
    void _showFailure(const std::exception_ptr &error) const;

    ShellContext &_shell;
};

} // namespace tarvo::app
