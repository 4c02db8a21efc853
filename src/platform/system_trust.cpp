/*
 * Stands a GTlsDatabase subclass in front of the TLS backend's system database and forwards checks
 * and lookups to it. share_system_trust creates the instance and hands it to the backend; GIO then
 * reaches the functions below through the class's method table. They ask system_of for the real
 * database, which the first call loads and later calls reuse. When there is none, a chain check
 * fails with an error and the lookups answer null.
 */
#include "platform/system_trust.hpp"

#include <gio/gio.h>

#include <mutex>

namespace karvo::platform {
namespace {

// The system database, loaded at the first check: a run that makes no TLS connection never pays
// for the trust store.
struct System {
    std::once_flag loaded;
    GTlsDatabase* database = nullptr;  // owned; null when the backend has none
};

struct KarvoSharedTrust {
    // Must stay first: GObject treats a pointer to the instance as a pointer to its parent, and
    // the casts below rely on it.
    GTlsDatabase parent;
    // Owned. GObject hands out zeroed memory and runs no C++ constructor on it, so the once_flag
    // lives in a separate object made with new.
    System* system;
};
struct KarvoSharedTrustClass {
    GTlsDatabaseClass parent;
};

// Type names are the whole process's, hence the prefix.
G_DEFINE_TYPE(KarvoSharedTrust, karvo_shared_trust, G_TYPE_TLS_DATABASE)

// The backend's own system database. Not g_tls_backend_get_default_database: that now answers with
// the shared one.
GTlsDatabase* system_of(GTlsDatabase* database) {
    System& system = *reinterpret_cast<KarvoSharedTrust*>(database)->system;
    // Threads that arrive during the load wait for it, then read the same pointer. A null result
    // counts as loaded too and is not tried again.
    std::call_once(system.loaded, [&system] {
        GTlsBackend* backend = g_tls_backend_get_default();
        const auto* backend_type = G_TLS_BACKEND_GET_INTERFACE(backend);
        if (backend_type->get_default_database != nullptr) {
            // The call returns a reference, which is kept until finalize.
            system.database = backend_type->get_default_database(backend);
        }
    });
    return system.database;
}

// Without a database the answer is a non-zero flag, since zero would mean that the chain was
// verified. The error tells the caller why.
GTlsCertificateFlags verify_chain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                  GSocketConnectable* identity, GTlsInteraction* interaction,
                                  GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
    GTlsDatabase* system = system_of(database);
    if (system == nullptr) {
        g_set_error_literal(error, G_TLS_ERROR, G_TLS_ERROR_UNAVAILABLE, "the system has no trust store");
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    }
    return g_tls_database_verify_chain(system, chain, purpose, identity, interaction, flags, cancellable, error);
}

gchar* create_certificate_handle(GTlsDatabase* database, GTlsCertificate* certificate) {
    GTlsDatabase* system = system_of(database);
    return system == nullptr ? nullptr : g_tls_database_create_certificate_handle(system, certificate);
}

// Null without an error is also what GTlsDatabase gives for a certificate it does not find, so a
// missing store looks like an empty one.
GTlsCertificate* lookup_certificate_for_handle(GTlsDatabase* database, const gchar* handle,
                                               GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                               GCancellable* cancellable, GError** error) {
    GTlsDatabase* system = system_of(database);
    return system == nullptr ? nullptr
                             : g_tls_database_lookup_certificate_for_handle(system, handle, interaction, flags,
                                                                            cancellable, error);
}

GTlsCertificate* lookup_certificate_issuer(GTlsDatabase* database, GTlsCertificate* certificate,
                                           GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                           GCancellable* cancellable, GError** error) {
    GTlsDatabase* system = system_of(database);
    return system == nullptr ? nullptr
                             : g_tls_database_lookup_certificate_issuer(system, certificate, interaction, flags,
                                                                        cancellable, error);
}

GList* lookup_certificates_issued_by(GTlsDatabase* database, GByteArray* issuer, GTlsInteraction* interaction,
                                     GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
    GTlsDatabase* system = system_of(database);
    return system == nullptr ? nullptr
                             : g_tls_database_lookup_certificates_issued_by(system, issuer, interaction, flags,
                                                                            cancellable, error);
}

// Runs before g_object_new returns, so the functions above can use the pointer unchecked.
void karvo_shared_trust_init(KarvoSharedTrust* self) { self->system = new System; }

void karvo_shared_trust_finalize(GObject* object) {
    System* system = reinterpret_cast<KarvoSharedTrust*>(object)->system;
    // Still null when no check ever ran or the backend has no database; g_clear_object accepts
    // that.
    g_clear_object(&system->database);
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
