/*
 * Keeps the process-wide table of named classes. Registration fills an entry's factory or its
 * method map, lookups hand back pointers into the table, and create builds an instance through the
 * stored factory. Every registration or removal bumps the generation, so callers can compare it to
 * notice that the table changed since their lookup.
 */
#include "os/services/ServiceRegistry.h"

namespace engine {
namespace os {

ServiceRegistry& ServiceRegistry::shared() {
    // Never deleted, so no destructor runs for the registry at process exit.
    static ServiceRegistry* registry = new ServiceRegistry();  // lives until the process ends
    return *registry;
}

void ServiceRegistry::registerClass(const std::string& name, Factory factory) {
    // An empty factory is ignored: no entry is created and the generation stays the same.
    if (!factory) return;
    // operator[] creates the entry when the name is new and keeps any methods already registered
    // for it.
    _classes[name].factory = std::move(factory);
    ++_generation;
}

void ServiceRegistry::registerClassMethod(const std::string& name, const std::string& selector, ClassMethod method) {
    if (!method) return;
    // For an unknown class this creates an entry with an empty factory, which hasClass reports but
    // create cannot instantiate.
    _classes[name].methods[selector] = std::move(method);
    ++_generation;
}

void ServiceRegistry::unregisterClass(const std::string& name) {
    // Erasing an unknown name does nothing to the table, but the generation still changes.
    _classes.erase(name);
    ++_generation;
}

bool ServiceRegistry::hasClass(const std::string& name) const { return _classes.count(name) != 0; }

const ServiceRegistry::ClassEntry* ServiceRegistry::findClass(const std::string& name) const {
    auto it = _classes.find(name);
    return it == _classes.end() ? nullptr : &it->second;
}

const ClassMethod* ServiceRegistry::findClassMethod(const ClassEntry& cls, const std::string& selector) {
    auto it = cls.methods.find(selector);
    return it == cls.methods.end() ? nullptr : &it->second;
}

std::unique_ptr<Service> ServiceRegistry::create(const std::string& name) const {
    const ClassEntry* cls = findClass(name);
    // A class registered only through methods has no factory and yields null here.
    if (!cls || !cls->factory) return nullptr;
    return cls->factory();
}

}  // namespace os
}  // namespace engine
