/*
 * Packs the state of registered providers into one byte section and unpacks it again. Encoding
 * asks each provider for its payload and frames it with id, version and length. Decoding walks the
 * same frames in one of two modes: preflight lets the providers judge their bytes, and apply hands
 * the same bytes over for good. Providers are matched by position, so the registry's order and
 * count are part of the format, and the first encode or preflight closes registration. The view
 * class at the end puts a registry behind the savestate container's interface.
 */
#include "mods/mod_state_registry.h"

#include <cstdlib>

namespace {
void set_error(std::string* error, const char* text) {
    if (error) *error = text;
}
// Least significant byte first, whatever the host's byte order: the value 0x0102 in 2 bytes
// becomes 02 01.
void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The limit of 64 is the one the decoder applies to stored ids, so an accepted id can be read
// back.
bool valid_provider_id(const char* id) {
    if (!id || !*id) return false;
    const std::string s(id);
    if (s.size() > 64) return false;
    auto lower_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_digit(s[0])) return false;
    for (char c : s)
        if (!lower_digit(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}
}  // namespace

ModStateRegistry* mod_state_registry() {
    static ModStateRegistry registry;
    return &registry;
}

// Nothing is added unless all checks pass. The provider's struct is copied, but `context` stays
// the caller's pointer and has to remain valid as long as the registry may call the provider.
bool mod_state_register_provider_in(ModStateRegistry* r, const ModStateProvider* p, std::string* error) {
    if (r->closed) {
        set_error(error, "mod state: registration is closed after first snapshot");
        return false;
    }
    if (r->providers.size() >= kModStateMaxProviders) {
        set_error(error, "mod state: provider limit reached");
        return false;
    }
    if (!p || !valid_provider_id(p->id) || !p->save || !p->preflight || !p->apply) {
        set_error(error, "mod state: invalid provider registration");
        return false;
    }
    for (const auto& e : r->providers)
        if (e.id == p->id) {
            set_error(error, "mod state: duplicate provider id");
            return false;
        }
    // The id is copied into a string of its own, which later comparisons and the encoder use.
    ModStateRegistry::Entry entry{*p, p->id};
    entry.provider.id = nullptr;  // the caller's text is not kept
    r->providers.push_back(std::move(entry));
    return true;
}

bool mod_state_register_provider(const ModStateProvider* provider, std::string* error) {
    return mod_state_register_provider_in(mod_state_registry(), provider, error);
}

// Appends to `out`: format version and provider count (4 bytes each), then per provider a 2-byte
// id length, the id, a 4-byte schema version, a 4-byte payload length and the payload. One
// provider with id "ab" and 5 payload bytes takes 8 + 2 + 2 + 4 + 4 + 5 = 25 bytes. On failure the
// bytes appended so far stay in `out`, so the caller must discard it.
bool mod_state_encode(ModStateRegistry* r, std::vector<uint8_t>* out, std::string* error) {
    // Closed even if a save fails below; a provider added later would shift the count that
    // decoding compares.
    r->closed = true;
    put_le(*out, 1, 4);
    put_le(*out, r->providers.size(), 4);
    for (const auto& e : r->providers) {
        std::vector<uint8_t> payload;
        if (!e.provider.save(e.provider.context, &payload, error)) return false;
        if (payload.size() > kModStateMaxPayload) {
            set_error(error, "mod state: provider payload too large");
            return false;
        }
        put_le(*out, e.id.size(), 2);
        out->insert(out->end(), e.id.begin(), e.id.end());
        put_le(*out, e.provider.version, 4);
        put_le(*out, payload.size(), 4);
        out->insert(out->end(), payload.begin(), payload.end());
    }
    return true;
}

// The cursor must cover exactly this section, as leftover bytes are refused at the end. Lengths
// are checked against the remaining bytes before they are used. In apply mode a refusal part-way
// leaves earlier providers already applied, so the same bytes must have passed preflight first.
bool mod_state_decode(ModStateRegistry* r, SnapshotCursor* c, ModStateDecodeMode mode, std::string* error) {
    if (c->remaining() < 8) {
        set_error(error, "mod state: catalog format or provider count mismatch");
        return false;
    }
    const uint32_t version = c->u32();
    const uint32_t count = c->u32();
    // The count must match exactly: a section with two providers is refused by a registry holding
    // one or three.
    if (version != 1 || count != r->providers.size()) {
        set_error(error, "mod state: catalog format or provider count mismatch");
        return false;
    }
    for (uint32_t j = 0; j < count; ++j) {
        const auto& entry = r->providers[j];
        if (c->remaining() < 2 || !c->ok) {
            set_error(error, "mod state: invalid provider id in snapshot");
            return false;
        }
        const uint16_t id_len = c->u16();
        if (id_len > 64 || c->remaining() < id_len) {
            set_error(error, "mod state: invalid provider id in snapshot");
            return false;
        }
        // The stored id has no terminator, so the string is built from its length.
        const std::string id(reinterpret_cast<const char*>(c->pos), id_len);
        c->pos += id_len;
        if (c->remaining() < 8) {
            set_error(error, "mod state: invalid provider payload length");
            return false;
        }
        const uint32_t schema = c->u32();
        const uint32_t length = c->u32();
        if (length > kModStateMaxPayload || c->remaining() < length) {
            set_error(error, "mod state: invalid provider payload length");
            return false;
        }
        // Compared with the entry at the same position, so the same providers registered in
        // another order are refused too.
        if (id != entry.id || schema != entry.provider.version) {
            set_error(error, "mod state: provider catalog/schema mismatch");
            return false;
        }
        // The provider gets a cursor over a copy of its own payload, so it cannot read into the
        // next provider's frame.
        const std::vector<uint8_t> payload(c->pos, c->pos + length);
        c->pos += length;
        SnapshotCursor pc(payload.data(), payload.size());
        if (mode == ModStateDecodeMode::preflight) {
            const bool accepted = entry.provider.preflight(entry.provider.context, &pc, error);
            // Returning true is not enough: the provider must also have read its payload to the
            // last byte without a cursor error.
            if (!accepted || !pc.ok || !pc.at_end()) {
                // The general text is used only when `error` is still empty, which keeps a
                // provider's own reason.
                if (error && error->empty()) *error = "mod state: provider payload rejected";
                return false;
            }
        } else {
            // `apply` returns nothing, so the cursor's final state is the only sign that it read
            // the bytes as its preflight did.
            entry.provider.apply(entry.provider.context, &pc);
            if (!pc.ok || !pc.at_end()) std::abort();  // its preflight accepted these very bytes
        }
    }
    if (!c->ok || !c->at_end()) {
        set_error(error, "mod state: trailing data in MODS section");
        return false;
    }
    return true;
}

bool mod_state_preflight(ModStateRegistry* r, SnapshotCursor* c, std::string* error) {
    r->closed = true;
    return mod_state_decode(r, c, ModStateDecodeMode::preflight, error);
}

// Leaves `closed` alone, relying on the preflight that has to come first.
bool mod_state_apply(ModStateRegistry* r, SnapshotCursor* c, std::string* error) {
    return mod_state_decode(r, c, ModStateDecodeMode::apply, error);
}

namespace {

// A registry behind the container's interface, owning it when it is the factory's empty one.
class RegistrySnapshotView final : public SnapshotModState {
public:
    // Borrows the registry: `owned_` stays null, so destroying the view leaves the registry alone.
    explicit RegistrySnapshotView(ModStateRegistry* registry) : registry_(registry) {}
    explicit RegistrySnapshotView(std::unique_ptr<ModStateRegistry> owned)
        : owned_(std::move(owned)), registry_(owned_.get()) {}

    size_t provider_count() const override { return registry_->providers.size(); }
    bool encode(std::vector<uint8_t>& out, std::string* err) override { return mod_state_encode(registry_, &out, err); }
    bool preflight(SnapshotCursor& cursor, std::string* err) override {
        return mod_state_preflight(registry_, &cursor, err);
    }
    bool apply(SnapshotCursor& cursor, std::string* err) override { return mod_state_apply(registry_, &cursor, err); }

private:
    // Must be declared before `registry_`: members are initialised in declaration order, and the
    // owning constructor takes the raw pointer from `owned_`.
    std::unique_ptr<ModStateRegistry> owned_;
    ModStateRegistry* registry_;
};

}  // namespace

// The view is created on the first call and shared afterwards; callers must not delete it.
SnapshotModState* mod_state_snapshot_view() {
    static RegistrySnapshotView view(mod_state_registry());
    return &view;
}

// Each factory call makes a new registry with no providers. Such a registry accepts only a section
// with a count of zero, which is 8 bytes long: 01 00 00 00 00 00 00 00.
void mod_state_install_snapshot_factory() {
    snapshot_set_empty_mod_state_factory([]() -> std::unique_ptr<SnapshotModState> {
        return std::make_unique<RegistrySnapshotView>(std::make_unique<ModStateRegistry>());
    });
}
