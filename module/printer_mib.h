// What the printer module reads, and how the Printer and Host Resources MIBs' values become the
// library's records: the catalogue of properties, their decoding into get-property results, and
// the names of their enumerations.
#ifndef OXD_MODULE_PRINTER_MIB_H
#define OXD_MODULE_PRINTER_MIB_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <oxmDevCommon.h>

namespace oxd_module {

// How a property's value is read from a variable and shown.
enum class Kind : int32_t {
    string = 1,     // OCTET STRING, shown as text
    object_id = 2,  // OBJECT IDENTIFIER, shown as dotted text
    number = 3,     // INTEGER, Counter32, Gauge32, TimeTicks or Counter64, shown as a signed number
    enumeration = 4,  // INTEGER, shown as the name of its value
    bits = 5,         // OCTET STRING read as a bit string, shown as the names of its set bits
};

// Which table a column belongs to; scalars belong to none.
enum class Table : uint32_t { none = 0, supplies = 1, trays = 2, alerts = 3 };

// Which names an enumeration's values have.
enum class Names : uint32_t {
    none = 0,
    device_status,
    printer_status,
    supply_type,
    supply_unit,
    alert_severity
};

// One property the module can read: a scalar (its whole OID given) or a table column (the
// column's OID, below which each row's index follows).
struct Property {
    uint32_t id;
    const char* key;  // the JSON key and table heading
    Kind kind;
    Table table;
    Names names;
    std::vector<uint32_t> oid;
};

// Property identifiers of the rows' own records: each row of a table begins, in a target's
// results, with a string property holding the row's index ("1.1").
constexpr uint32_t ROW_SUPPLY = 100;
constexpr uint32_t ROW_TRAY = 200;
constexpr uint32_t ROW_ALERT = 300;

// The supply columns a supply's state is made from.
constexpr uint32_t SUPPLY_MAX = 104;
constexpr uint32_t SUPPLY_LEVEL = 105;

// Statuses of a get-property result without a value.
constexpr int32_t STATUS_MISSING = 1;     // the agent sent no variable for it
constexpr int32_t STATUS_NO_SUCH = 2;     // noSuchObject, noSuchInstance or endOfMibView
constexpr int32_t STATUS_WRONG_TYPE = 3;  // a variable of a type this property does not take

const std::vector<Property>& catalogue();
const Property* find_property(uint32_t id);
uint32_t row_id_of(Table table);

// The properties the module can read, as a supported-property list: `type` is the Kind,
// `param_1` the Table, `param_2` the Names; an enumeration carries its named values as its word
// list. NULL when out of memory.
IOxdSupportedPropertyList* make_supported_properties();
// Every property of `supported`, as the property-id list a run asks for. NULL when out of memory.
IOxdPropertyIdList* make_asked_properties(IOxdSupportedPropertyList* supported);

// The name of an enumeration's value, or its decimal number when the value has no name.
std::string enumeration_name(Names names, int64_t value);
// The names of the set bits of a bit string, in bit order; bits past the string are clear, bits
// above the last named one are ignored.
std::vector<std::string> error_names(const uint8_t* bytes, size_t length);

// A supply's state and percentage, from its level and maximum as far as they are known.
struct SupplyState {
    const char* state;  // "ok", "other", "unknown" or "some-remaining"
    bool has_percent;
    int64_t percent;
};
// Numbers are wide enough for any INTEGER and any Counter64, so that no level or maximum overflows.
__extension__ typedef __int128 Wide;
SupplyState supply_state(bool has_level, Wide level, bool has_max, Wide max);
// A decimal number as the decoder writes it (an optional '-', then digits), within Counter64's and
// INTEGER's ranges; false for anything else.
bool parse_number(const std::string& text, Wide& value);

// A variable's value as `property` takes it: decimal text for numbers and enumerations, dotted
// text for object identifiers, the bytes themselves for strings and bit strings. False, with
// `status` set, when the variable is of another type or an exception.
struct Variable {
    uint8_t type;          // the ASN.1 tag net-snmp gives
    const uint8_t* bytes;  // OCTET STRING, IpAddress, Opaque
    size_t length;
    const uint32_t* oid_value;  // OBJECT IDENTIFIER, in sub-identifiers
    size_t oid_length;
    int64_t integer;  // INTEGER (signed), Counter32, Gauge32, TimeTicks (unsigned 32)
    uint64_t counter64;
    bool fits;  // false for an INTEGER beyond 32 bits or an unsigned beyond 32: a wrong type
};
bool value_text(const Property& property, const Variable& variable, std::string& text,
                int32_t& status);

// Appends one result to `results`: the value when `status` is 0, else the status and no value.
// OXD_E_NO_MEMORY when the list could not take it.
int32_t add_result(IOxdGetPropertyResultList* results, uint32_t id, int32_t status,
                   const std::string& text);

}  // namespace oxd_module

#endif
