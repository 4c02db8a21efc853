#include "platform/system_trust.hpp"

#include <gio/gio.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/gobject.hpp"

namespace karvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The system database, loaded at the first check and let go once no check has needed it for a
// while: a run that makes no TLS connection never pays for the trust store, and one that asks the
// service only now and then (a start's lookup, a sign-in) holds it, about 4 MiB, only around its
// calls rather than all day. Loading it again takes about 15 ms, on the thread of the check that
// needs it.
struct System {
    std::mutex mutex;
    GTlsDatabase* database = nullptr;  // owned; null until the first check and after a release
    Clock::time_point last_check;
    // The one timeout on the main context that will look at `last_check` (0: none); a timeout of
    // an older plan finds it changed and does nothing.
    std::uint64_t planned = 0;
    std::uint64_t plans = 0;
    std::chrono::milliseconds kept_for{10'000};
};

struct KarvoSharedTrust {
    GTlsDatabase parent;
    // Shared with a planned release, which may outlive the database.
    std::shared_ptr<System>* system;
};
struct KarvoSharedTrustClass {
    GTlsDatabaseClass parent;
};

// Type names are the whole process's, hence the prefix.
G_DEFINE_TYPE(KarvoSharedTrust, karvo_shared_trust, G_TYPE_TLS_DATABASE)

// A system database of this process's own. The backend keeps the one it hands out
// (get_default_database) for the whole run, so that one could never be let go. The GnuTLS
// backend's file database extends its system database, which is therefore the file database
// type's parent; where a backend is built otherwise, its own database is used, and kept.
GTlsDatabase* load_system_database() {
    GTlsBackend* backend = g_tls_backend_get_default();
    const GType file_type = g_tls_backend_get_file_database_type(backend);
    const GType system_type = file_type == G_TYPE_INVALID ? G_TYPE_INVALID : g_type_parent(file_type);
    if (system_type != G_TYPE_TLS_DATABASE && g_type_is_a(system_type, G_TYPE_TLS_DATABASE) &&
        g_type_is_a(system_type, G_TYPE_INITABLE) && !G_TYPE_IS_ABSTRACT(system_type)) {
        if (gpointer own = g_initable_new(system_type, nullptr, nullptr, nullptr)) return G_TLS_DATABASE(own);
    }
    const auto* backend_type = G_TLS_BACKEND_GET_INTERFACE(backend);
    return backend_type->get_default_database == nullptr ? nullptr : backend_type->get_default_database(backend);
}

// Frees the database away from the main loop; the heap it leaves is handed back to the system.
void drop_database(GTlsDatabase* database) {
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, database, g_object_unref);
    g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer, GCancellable*) {
        g_task_set_task_data(task, nullptr, nullptr);  // unreferences the database here
#ifdef __GLIBC__
        // The trust store is thousands of small blocks; glibc keeps the pages of freed ones.
        malloc_trim(0);
#endif
        g_task_return_boolean(task, TRUE);
    });
    g_object_unref(task);
}

gboolean release_if_unused(gpointer data);

// A planned release, as its timeout holds it.
struct Plan {
    std::shared_ptr<System> system;
    std::uint64_t number;
};

// With `system->mutex` held.
void plan_release(const std::shared_ptr<System>& system, std::chrono::milliseconds after) {
    system->planned = ++system->plans;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(after.count(), 1, G_MAXUINT);
    g_timeout_add_full(G_PRIORITY_LOW, guint(ms), &release_if_unused, new Plan{system, system->planned},
                       [](gpointer data) { delete static_cast<Plan*>(data); });
}

gboolean release_if_unused(gpointer data) {
    const Plan& plan = *static_cast<Plan*>(data);
    const auto& system = plan.system;
    GTlsDatabase* unused = nullptr;
    {
        std::lock_guard lock(system->mutex);
        if (plan.number != system->planned) return G_SOURCE_REMOVE;  // planned again since
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - system->last_check);
        if (idle < system->kept_for) {
            plan_release(system, system->kept_for - idle);
            return G_SOURCE_REMOVE;
        }
        system->planned = 0;
        unused = std::exchange(system->database, nullptr);
    }
    if (unused != nullptr) drop_database(unused);
    return G_SOURCE_REMOVE;
}

// The system database for one check (a reference of the caller's own: the database may be let go
// meanwhile), loaded when none is held.
GRef<GTlsDatabase> system_of(GTlsDatabase* database) {
    const auto& system = *reinterpret_cast<KarvoSharedTrust*>(database)->system;
    std::lock_guard lock(system->mutex);
    if (system->database == nullptr) system->database = load_system_database();
    system->last_check = Clock::now();
    if (system->database != nullptr && system->planned == 0) plan_release(system, system->kept_for);
    return system->database == nullptr ? GRef<GTlsDatabase>{} : retain(system->database);
}

// The shared store's state, once share_system_trust() has made it the default.
std::shared_ptr<System> shared_system() {
    auto database = adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
    if (!database || !G_TYPE_CHECK_INSTANCE_TYPE(database.get(), karvo_shared_trust_get_type())) return nullptr;
    return *reinterpret_cast<KarvoSharedTrust*>(database.get())->system;
}

GTlsCertificateFlags verify_chain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                  GSocketConnectable* identity, GTlsInteraction* interaction,
                                  GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
    const auto system = system_of(database);
    if (!system) {
        g_set_error_literal(error, G_TLS_ERROR, G_TLS_ERROR_UNAVAILABLE, "the system has no trust store");
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    }
    return g_tls_database_verify_chain(system.get(), chain, purpose, identity, interaction, flags, cancellable,
                                       error);
}

gchar* create_certificate_handle(GTlsDatabase* database, GTlsCertificate* certificate) {
    const auto system = system_of(database);
    return system ? g_tls_database_create_certificate_handle(system.get(), certificate) : nullptr;
}

GTlsCertificate* lookup_certificate_for_handle(GTlsDatabase* database, const gchar* handle,
                                               GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                               GCancellable* cancellable, GError** error) {
    const auto system = system_of(database);
    return system ? g_tls_database_lookup_certificate_for_handle(system.get(), handle, interaction, flags,
                                                                 cancellable, error)
                  : nullptr;
}

GTlsCertificate* lookup_certificate_issuer(GTlsDatabase* database, GTlsCertificate* certificate,
                                           GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                           GCancellable* cancellable, GError** error) {
    const auto system = system_of(database);
    return system ? g_tls_database_lookup_certificate_issuer(system.get(), certificate, interaction, flags,
                                                             cancellable, error)
                  : nullptr;
}

GList* lookup_certificates_issued_by(GTlsDatabase* database, GByteArray* issuer, GTlsInteraction* interaction,
                                     GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
    const auto system = system_of(database);
    return system ? g_tls_database_lookup_certificates_issued_by(system.get(), issuer, interaction, flags,
                                                                 cancellable, error)
                  : nullptr;
}

void karvo_shared_trust_init(KarvoSharedTrust* self) {
    self->system = new std::shared_ptr<System>(std::make_shared<System>());
}

void karvo_shared_trust_finalize(GObject* object) {
    auto* system = reinterpret_cast<KarvoSharedTrust*>(object)->system;
    {
        std::lock_guard lock((*system)->mutex);
        g_clear_object(&(*system)->database);
    }
    delete system;
    G_OBJECT_CLASS(karvo_shared_trust_parent_class)->finalize(object);
}

// The asynchronous forms are GTlsDatabase's own: they run the ones above on a worker thread.
void karvo_shared_trust_class_init(KarvoSharedTrustClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = karvo_shared_trust_finalize;
    auto* database = G_TLS_DATABASE_CLASS(klass);
    database->verify_chain = verify_chain;
    database->create_certificate_handle = create_certificate_handle;
    database->lookup_certificate_for_handle = lookup_certificate_for_handle;
    database->lookup_certificate_issuer = lookup_certificate_issuer;
    database->lookup_certificates_issued_by = lookup_certificates_issued_by;
}

}  // namespace

void keep_system_trust_for(std::chrono::milliseconds duration) {
    if (const auto system = shared_system()) {
        std::lock_guard lock(system->mutex);
        system->kept_for = duration;
        if (system->planned != 0) plan_release(system, duration);  // not later than the new time says
    }
}

bool system_trust_loaded() {
    const auto system = shared_system();
    if (!system) return false;
    std::lock_guard lock(system->mutex);
    return system->database != nullptr;
}

void share_system_trust() {
    static std::once_flag once;
    std::call_once(once, [] {
        GTlsBackend* backend = g_tls_backend_get_default();
        if (!g_tls_backend_supports_tls(backend)) return;  // every connection fails anyway
        auto* shared = g_object_new(karvo_shared_trust_get_type(), nullptr);
        // The backend takes a reference of its own and keeps the object alive, so the one from
        // g_object_new is dropped below.
        g_tls_backend_set_default_database(backend, G_TLS_DATABASE(shared));
        g_object_unref(shared);
    });
}

}  // namespace karvo::platform
