// The base SNMP setting: storage of its items, comparing, copying and the interface lookup.
#include "oxcCommon.h"

#include <string.h>

#include <new>

namespace {

// Whether a string item is a secret (a community or a password): its bytes are cleared before its
// block goes back to the heap, so that it is not left readable in freed memory or a core file.
enum class Kind { plain, secret };

// Frees a string item. The stores go through a volatile pointer, which the optimiser must keep
// even though the block is freed right after them.
void free_string(char* string, Kind kind) noexcept {
    // Secrets are overwritten up to their terminator, so a stored "public" gets six bytes zeroed.
    // Plain strings skip this, and NULL skips it too because there is nothing to read.
    if (string != nullptr && kind == Kind::secret) {
        volatile char* byte = string;
        while (*byte != '\0') *byte++ = '\0';
    }
    // Deleting NULL does nothing, so callers may pass an item that was never set.
    delete[] string;
}

// Replaces `slot` with a copy of `value` (NULL clears it). The copy is made before the old string
// is freed, so a value that is the slot's own string stays valid, and a failure keeps the old one.
int32_t assign_string(char*& slot, const char* value, Kind kind = Kind::plain) noexcept {
    // Stays NULL when `value` is NULL; the code below then frees the old string and leaves the
    // item undefined.
    char* copy = nullptr;
    if (value != nullptr) {
        // One byte more than the text, for the terminator: "public" takes 7. An empty string still
        // gets a block of 1, so it stays distinct from NULL.
        size_t size = strlen(value) + 1;
        copy = new (std::nothrow) char[size];
        if (copy == nullptr) return OXC_E_NO_MEMORY;
        memcpy(copy, value, size);
    }
    // From here on nothing can fail. `value` may point into this block, so it must not be read
    // after this line.
    free_string(slot, kind);
    slot = copy;
    return 0;
}

// NULL equals only NULL: an undefined item and an empty string count as different.
bool same_string(const char* a, const char* b) noexcept {
    // With at least one side NULL, the pointers are equal only when both are, and strcmp never
    // receives NULL.
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

// Range test shared by the three enum setters. It works because each enum runs without gaps from
// -1 to its last enumerator, which the caller passes as `last`. An enum with a gap would need
// another test, and a new last enumerator has to be passed here by its setter.
bool in_range(int32_t value, int32_t last) noexcept {
    return value >= -1 && value <= last;
}

}  // namespace

using NOxsSnmpPacket::EAuthProtocol;
using NOxsSnmpPacket::EPrivProtocol;
using NOxsSnmpPacket::ESecurityLevel;

// The community side.

COxcSNMPParameter<IOxcSNMPCommunitySetting>::COxcSNMPParameter()
    : read_community_(nullptr), write_community_(nullptr), trap_community_(nullptr) {}

// Runs after the body of ~COxcSNMPSetting and after the user side's destructor, since bases are
// destroyed in reverse order of declaration. It therefore uses only its own fields.
COxcSNMPParameter<IOxcSNMPCommunitySetting>::~COxcSNMPParameter() {
    free_string(read_community_, Kind::secret);
    free_string(write_community_, Kind::secret);
    free_string(trap_community_, Kind::secret);
}

const char* COxcSNMPParameter<IOxcSNMPCommunitySetting>::get_read_community() const {
    return read_community_;
}

int32_t COxcSNMPParameter<IOxcSNMPCommunitySetting>::set_read_community(const char* community) {
    return assign_string(read_community_, community, Kind::secret);
}

const char* COxcSNMPParameter<IOxcSNMPCommunitySetting>::get_write_community() const {
    return write_community_;
}

int32_t COxcSNMPParameter<IOxcSNMPCommunitySetting>::set_write_community(const char* community) {
    return assign_string(write_community_, community, Kind::secret);
}

const char* COxcSNMPParameter<IOxcSNMPCommunitySetting>::get_trap_community() const {
    return trap_community_;
}

int32_t COxcSNMPParameter<IOxcSNMPCommunitySetting>::set_trap_community(const char* community) {
    return assign_string(trap_community_, community, Kind::secret);
}

// Timeout and retries come from the whole setting through virtual getters, as this side does not
// store them. The type identifier and the user side's items take no part, so settings of different
// types can compare as the same.
bool COxcSNMPParameter<IOxcSNMPCommunitySetting>::is_same(
    const IOxcSNMPParameter<IOxcSNMPCommunitySetting>* other) const {
    if (other == nullptr) return false;
    return get_timeout_tick() == other->get_timeout_tick() &&
           get_retry_times() == other->get_retry_times() &&
           same_string(get_read_community(), other->get_read_community()) &&
           same_string(get_write_community(), other->get_write_community()) &&
           same_string(get_trap_community(), other->get_trap_community());
}

IOxcSNMPParameter<IOxcSNMPCommunitySetting>* COxcSNMPParameter<IOxcSNMPCommunitySetting>::clone() {
    // The conversion to the base side keeps NULL as NULL, so a failed copy reaches the caller
    // unchanged.
    return clone_imp();
}

// The user side.

COxcSNMPParameter<IOxcSNMPUserSetting>::COxcSNMPParameter()
    : security_name_(nullptr),
      security_level_(NOxsSnmpPacket::SECURITY_LEVEL_UNDEFINED),
      auth_protocol_(NOxsSnmpPacket::AUTH_PROTOCOL_UNDEFINED),
      priv_protocol_(NOxsSnmpPacket::PRIV_PROTOCOL_UNDEFINED),
      auth_password_(nullptr),
      priv_password_(nullptr) {}

COxcSNMPParameter<IOxcSNMPUserSetting>::~COxcSNMPParameter() {
    free_string(security_name_, Kind::plain);
    free_string(auth_password_, Kind::secret);
    free_string(priv_password_, Kind::secret);
}

const char* COxcSNMPParameter<IOxcSNMPUserSetting>::get_security_name() const {
    return security_name_;
}

ESecurityLevel COxcSNMPParameter<IOxcSNMPUserSetting>::get_security_level() const {
    return security_level_;
}

EAuthProtocol COxcSNMPParameter<IOxcSNMPUserSetting>::get_auth_protocol() const {
    return auth_protocol_;
}

EPrivProtocol COxcSNMPParameter<IOxcSNMPUserSetting>::get_priv_protocol() const {
    return priv_protocol_;
}

const char* COxcSNMPParameter<IOxcSNMPUserSetting>::get_auth_password() const {
    return auth_password_;
}

const char* COxcSNMPParameter<IOxcSNMPUserSetting>::get_priv_password() const {
    return priv_password_;
}

int32_t COxcSNMPParameter<IOxcSNMPUserSetting>::set_security_name(const char* name) {
    // Uses the default Kind::plain: the name is not cleared before its block is freed, matching
    // the destructor.
    return assign_string(security_name_, name);
}

int32_t COxcSNMPParameter<IOxcSNMPUserSetting>::set_security_level(ESecurityLevel level) {
    // The enum's underlying type is int32_t, so a caller can cast any number to it. Here -1 to 2
    // pass; -2 and 3 are refused before the field is touched.
    if (!in_range(level, NOxsSnmpPacket::SECURITY_LEVEL_AUTH_PRIV)) return OXC_E_INVALID_VALUE;
    security_level_ = level;
    return 0;
}

int32_t COxcSNMPParameter<IOxcSNMPUserSetting>::set_auth_protocol(EAuthProtocol protocol) {
    if (!in_range(protocol, NOxsSnmpPacket::AUTH_PROTOCOL_SHA512)) return OXC_E_INVALID_VALUE;
    auth_protocol_ = protocol;
    return 0;
}

int32_t COxcSNMPParameter<IOxcSNMPUserSetting>::set_priv_protocol(EPrivProtocol protocol) {
    if (!in_range(protocol, NOxsSnmpPacket::PRIV_PROTOCOL_AES256)) return OXC_E_INVALID_VALUE;
    priv_protocol_ = protocol;
    return 0;
}

int32_t COxcSNMPParameter<IOxcSNMPUserSetting>::set_auth_password(const char* password) {
    return assign_string(auth_password_, password, Kind::secret);
}

int32_t COxcSNMPParameter<IOxcSNMPUserSetting>::set_priv_password(const char* password) {
    return assign_string(priv_password_, password, Kind::secret);
}

// Like the community side's comparison, it ignores the type identifier and the other side's items.
// Two settings match in full only if both sides' is_same hold and their types are compared
// separately.
bool COxcSNMPParameter<IOxcSNMPUserSetting>::is_same(
    const IOxcSNMPParameter<IOxcSNMPUserSetting>* other) const {
    if (other == nullptr) return false;
    return get_timeout_tick() == other->get_timeout_tick() &&
           get_retry_times() == other->get_retry_times() &&
           same_string(get_security_name(), other->get_security_name()) &&
           get_security_level() == other->get_security_level() &&
           get_auth_protocol() == other->get_auth_protocol() &&
           get_priv_protocol() == other->get_priv_protocol() &&
           same_string(get_auth_password(), other->get_auth_password()) &&
           same_string(get_priv_password(), other->get_priv_password());
}

IOxcSNMPParameter<IOxcSNMPUserSetting>* COxcSNMPParameter<IOxcSNMPUserSetting>::clone() {
    // NULL stays NULL; a copy converts to its user side.
    COxcSNMPSetting* copy = clone_imp();
    return copy;
}

// The setting.

COxcSNMPSetting::COxcSNMPSetting() : type_(nullptr), timeout_tick_(-1), retry_times_(-1) {}

COxcSNMPSetting::~COxcSNMPSetting() {
    // An empty type is the static literal from set_type, not a heap block, so only a non-empty one
    // may be deleted.
    if (type_ != nullptr && *type_ != '\0') delete[] type_;
}

int32_t COxcSNMPSetting::get_timeout_tick() const {
    return timeout_tick_;
}

// This one function overrides the slot of both sides, which is how they share the value. The
// number is stored unchecked; any int32_t is accepted.
void COxcSNMPSetting::set_timeout_tick(int32_t tick) {
    timeout_tick_ = tick;
}

int32_t COxcSNMPSetting::get_retry_times() const {
    return retry_times_;
}

void COxcSNMPSetting::set_retry_times(int32_t times) {
    retry_times_ = times;
}

void COxcSNMPSetting::destroy() {
    // Requires an object made with new, as clone_imp does; one on the stack or inside another
    // object must not be ended this way. Every pointer to either side is invalid afterwards.
    delete this;
}

int32_t COxcSNMPSetting::get_interface(const char* iid, const void** out) const {
    if (iid == nullptr || out == nullptr) return OXC_E_INVALID_ARGUMENT;
    // The two sides are distinct base subobjects, so their addresses can differ. Each branch
    // converts `this` before it becomes a void pointer, and the caller must cast the result back
    // to exactly the type its identifier names.
    if (strcmp(iid, OXC_IID_SNMP_SETTING) == 0) {
        *out = this;
    } else if (strcmp(iid, OXC_IID_SNMP_COMMUNITY_PARAMETER) == 0) {
        *out = static_cast<const COxcSNMPParameter<IOxcSNMPCommunitySetting>*>(this);
    } else if (strcmp(iid, OXC_IID_SNMP_USER_PARAMETER) == 0) {
        *out = static_cast<const COxcSNMPParameter<IOxcSNMPUserSetting>*>(this);
    } else {
        *out = nullptr;
        return OXC_E_NO_INTERFACE;
    }
    return 0;
}

int32_t COxcSNMPSetting::get_interface(const char* iid, void** out) {
    // The cast selects the const overload; without it this call would choose itself and recurse
    // endlessly. The object is not const here, so the caller may write through the pointer it
    // gets.
    return get_interface(iid, const_cast<const void**>(out));
}

const char* COxcSNMPSetting::get_type() const {
    return type_;
}

void COxcSNMPSetting::set_type(const char* type) {
    // The empty type marks a copy that could not be made: it is a literal, never freed.
    static const char empty_type[] = "";
    char* copy = nullptr;
    if (type != nullptr) {
        size_t size = strlen(type) + 1;
        // Only a non-empty type is allocated: "ab" gives size 3 and a heap block, while "" gives
        // size 1 and falls through to the literal. This keeps the rule that an empty type is never
        // on the heap.
        copy = size > 1 ? new (std::nothrow) char[size] : nullptr;
        if (copy != nullptr) {
            memcpy(copy, type, size);
        } else {
            // Reached for an empty argument and for a refused allocation alike. The cast only fits
            // the field's type; the literal is never written to.
            copy = const_cast<char*>(empty_type);
        }
    }
    // Freed only after the copy is made, because `type` may point into the current type. The same
    // emptiness test as in the destructor spares the literal.
    if (type_ != nullptr && *type_ != '\0') delete[] type_;
    type_ = copy;
}

COxcSNMPSetting* COxcSNMPSetting::clone_imp() const {
    COxcSNMPSetting* copy = new (std::nothrow) COxcSNMPSetting();
    if (copy == nullptr) return nullptr;
    // set_type returns nothing, so a refused copy has to be detected from the result below.
    copy->set_type(get_type());
    copy->timeout_tick_ = timeout_tick_;
    copy->retry_times_ = retry_times_;
    // A type that could not be copied shows as the empty type on the copy.
    bool type_copied = get_type() == nullptr || *get_type() == '\0' || *copy->get_type() != '\0';
    // Stops at the first failure. The enum setters cannot fail here, since the source's values
    // passed the same range check or are still -1; only the string copies can run out of memory. A
    // new item must be added to this chain, or clones will silently lack it.
    bool complete = type_copied && copy->set_read_community(get_read_community()) == 0 &&
                    copy->set_write_community(get_write_community()) == 0 &&
                    copy->set_trap_community(get_trap_community()) == 0 &&
                    copy->set_security_name(get_security_name()) == 0 &&
                    copy->set_security_level(get_security_level()) == 0 &&
                    copy->set_auth_protocol(get_auth_protocol()) == 0 &&
                    copy->set_priv_protocol(get_priv_protocol()) == 0 &&
                    copy->set_auth_password(get_auth_password()) == 0 &&
                    copy->set_priv_password(get_priv_password()) == 0;
    if (!complete) {
        // The destructor releases whatever was copied so far; items not yet reached are still
        // NULL.
        delete copy;
        return nullptr;
    }
    return copy;
}
