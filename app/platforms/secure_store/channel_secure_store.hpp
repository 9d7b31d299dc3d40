#pragma once

#include "base/async/serial_chain.hpp"
#include "platforms/secure_store/secure_store.hpp"

#include "tarvo/channel/method_channel.hpp"

namespace tarvo::platforms {

// The secure store behind the secure-storage plug-in's channel ("tarvo/secure_storage"). Each
// operation waits for the answer to the one before, so the store sees them strictly in order.
// Destroying the client fails the calls still waiting ("channel_missing") instead of leaving
// their callers suspended for good.
class ChannelSecureStore final : public SecureStore {
public:
    explicit ChannelSecureStore(channel::BinaryMessenger &messenger);

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    [[nodiscard]] QCoro::Task<void> write(QString key, QString value) override;
    [[nodiscard]] QCoro::Task<void> remove(QString key) override;

private:
    template <typename Operation>
    auto inTurn(Operation operation);

    channel::MethodChannel _channel;
    async::SerialChain _order;
};

} // namespace tarvo::platforms
