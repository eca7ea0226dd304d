#include "os/services/ServiceRegistry.h"

namespace engine {
namespace os {

ServiceRegistry& ServiceRegistry::shared() {
    static ServiceRegistry* registry = new ServiceRegistry();  // lives until the process ends
    return *registry;
}

void ServiceRegistry::registerClass(const std::string& name, Factory factory) {
    if (!factory) return;
    _factories[name] = std::move(factory);
}

void ServiceRegistry::unregisterClass(const std::string& name) { _factories.erase(name); }

bool ServiceRegistry::hasClass(const std::string& name) const { return _factories.count(name) != 0; }

std::unique_ptr<Service> ServiceRegistry::create(const std::string& name) const {
    auto it = _factories.find(name);
    if (it == _factories.end()) return nullptr;
    return it->second();
}

}  // namespace os
}  // namespace engine
