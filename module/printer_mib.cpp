// The module's catalogue of printer properties and the decoding of their values.
#include "printer_mib.h"

#include <array>
#include <memory>
#include <new>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace oxd_module {

namespace {

// OID prefixes of the groups the module reads. Nothing here is allocated before main: running out
// of memory then could not be told.
constexpr uint32_t SYSTEM[] = {1, 3, 6, 1, 2, 1, 1};
// Unlike SYSTEM, this prefix and those after it end at a table's entry node, so a column number
// and then a row index must follow to name one value: {3, 1} appended here reads column 3 of row
// 1.
constexpr uint32_t HR_DEVICE_ENTRY[] = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1};
constexpr uint32_t HR_PRINTER_ENTRY[] = {1, 3, 6, 1, 2, 1, 25, 3, 5, 1};
constexpr uint32_t PRT_GENERAL_ENTRY[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1};
constexpr uint32_t PRT_MARKER_ENTRY[] = {1, 3, 6, 1, 2, 1, 43, 10, 2, 1};
constexpr uint32_t PRT_SUPPLIES_ENTRY[] = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1};
constexpr uint32_t PRT_INPUT_ENTRY[] = {1, 3, 6, 1, 2, 1, 43, 8, 2, 1};
constexpr uint32_t PRT_ALERT_ENTRY[] = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1};

// Returns a fresh vector holding the prefix followed by `rest`; N is deduced from the array, so a
// prefix can change length without touching its users. For example, PRT_SUPPLIES_ENTRY with {9}
// gives 1.3.6.1.2.1.43.11.1.1.9. It allocates, so it is called only while catalogue() builds its
// list, not from a namespace-level initialiser.
template <size_t N>
std::vector<uint32_t> below(const uint32_t (&prefix)[N], std::initializer_list<uint32_t> rest) {
    std::vector<uint32_t> oid(prefix, prefix + N);
    oid.insert(oid.end(), rest);
    return oid;
}

// The named values of RFC 2790's and RFC 3805's textual conventions.
struct Name {
    int64_t value;
    const char* name;
};
// A textual convention's names, in an array of their own.
struct NameList {
    // Borrowed, not owned: it points into one of the constant arrays below, which last as long as
    // the program, so a NameList can be copied and returned freely. It is null when count is 0.
    const Name* first;
    size_t count;
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    // The index is not checked; callers stay below size(). It is a position in the array, not the
    // named value, and the two differ: position 0 usually holds value 1.
    const Name& operator[](size_t i) const { return first[i]; }
    const Name* begin() const { return first; }
    const Name* end() const { return first + count; }
};
// Takes the count from the array's type, so adding a name to a list needs no second edit.
template <size_t N>
constexpr NameList list_of(const Name (&names)[N]) {
    return {names, N};
}
constexpr Name DEVICE_STATUS[] = {
    {1, "unknown"}, {2, "running"}, {3, "warning"}, {4, "testing"}, {5, "down"}};
// The numbering is this list's own: 1 is "other" here but "unknown" in DEVICE_STATUS, so a value
// must be looked up in the list its property names.
constexpr Name PRINTER_STATUS[] = {
    {1, "other"}, {2, "unknown"}, {3, "idle"}, {4, "printing"}, {5, "warmup"}};
constexpr Name SUPPLY_TYPE[] = {{1, "other"},
                                {2, "unknown"},
                                {3, "toner"},
                                {4, "wasteToner"},
                                {5, "ink"},
                                {6, "inkCartridge"},
                                {7, "inkRibbon"},
                                {8, "wasteInk"},
                                {9, "opc"},
                                {10, "developer"},
                                {11, "fuserOil"},
                                {12, "solidWax"},
                                {13, "ribbonWax"},
                                {14, "wasteWax"},
                                {15, "fuser"},
                                {16, "coronaWire"},
                                {17, "fuserOilWick"},
                                {18, "cleanerUnit"},
                                {19, "fuserCleaningPad"},
                                {20, "transferUnit"},
                                {21, "tonerCartridge"},
                                {22, "fuserOiler"},
                                {23, "water"},
                                {24, "wasteWater"},
                                {25, "glueWaterAdditive"},
                                {26, "wastePaper"},
                                {27, "bindingSupply"},
                                {28, "bandingSupply"},
                                {29, "stitchingWire"},
                                {30, "shrinkWrap"},
                                {31, "paperWrap"},
                                {32, "staples"},
                                {33, "inserts"},
                                {34, "covers"}};
// The values have gaps (5, 6, 9 and 10 have no name), so a name has to be found by comparing
// values, never by using the value as an index.
constexpr Name SUPPLY_UNIT[] = {{1, "other"},
                                {2, "unknown"},
                                {3, "tenThousandthsOfInches"},
                                {4, "micrometers"},
                                {7, "impressions"},
                                {8, "sheets"},
                                {11, "hours"},
                                {12, "thousandthsOfOunces"},
                                {13, "tenthsOfGrams"},
                                {14, "hundrethsOfFluidOunces"},
                                {15, "tenthsOfMilliliters"},
                                {16, "feet"},
                                {17, "meters"},
                                {18, "items"},
                                {19, "percent"}};
// Value 2 has no name here, so a severity of 2 comes out of enumeration_name() as the text "2".
constexpr Name ALERT_SEVERITY[] = {
    {1, "other"}, {3, "critical"}, {4, "warning"}, {5, "warningBinaryChangeEvent"}};

// Maps a property's `names` tag to its array. Names::none, or a tag with no case here, gives an
// empty list, over which a range loop runs zero times, so callers need no separate test before
// iterating.
NameList names_of(Names names) {
    switch (names) {
        case Names::device_status: return list_of(DEVICE_STATUS);
        case Names::printer_status: return list_of(PRINTER_STATUS);
        case Names::supply_type: return list_of(SUPPLY_TYPE);
        case Names::supply_unit: return list_of(SUPPLY_UNIT);
        case Names::alert_severity: return list_of(ALERT_SEVERITY);
        case Names::none: break;
    }
    return {nullptr, 0};
}

// hrPrinterDetectedErrorState's bits, from the first octet's highest bit on.
const char* const ERROR_BITS[] = {"lowPaper",
                                  "noPaper",
                                  "lowToner",
                                  "noToner",
                                  "doorOpen",
                                  "jammed",
                                  "offline",
                                  "serviceRequested",
                                  "inputTrayMissing",
                                  "outputTrayMissing",
                                  "markerSupplyMissing",
                                  "outputNearFull",
                                  "outputFull",
                                  "inputTrayEmpty",
                                  "overduePreventMaint"};

}  // namespace

// Builds the list on the first call and returns the same one afterwards; initialisation of a local
// static is thread-safe, and is tried again on the next call if it threw. Entries outside a table
// carry a complete OID with its instance, such as {1, 0}, while table entries stop at the column,
// since the row index varies. Names repeat between tables ("description" is 1, 101 and 302), so
// only the id identifies a property.
const std::vector<Property>& catalogue() {
    static const std::vector<Property> properties = {
        {1, "description", Kind::string, Table::none, Names::none, below(SYSTEM, {1, 0})},
        {2, "object_id", Kind::object_id, Table::none, Names::none, below(SYSTEM, {2, 0})},
        {3, "name", Kind::string, Table::none, Names::none, below(SYSTEM, {5, 0})},
        {4, "location", Kind::string, Table::none, Names::none, below(SYSTEM, {6, 0})},
        {5, "contact", Kind::string, Table::none, Names::none, below(SYSTEM, {4, 0})},
        {6, "uptime_ticks", Kind::number, Table::none, Names::none, below(SYSTEM, {3, 0})},
        {7, "model", Kind::string, Table::none, Names::none, below(HR_DEVICE_ENTRY, {3, 1})},
        {8, "serial", Kind::string, Table::none, Names::none, below(PRT_GENERAL_ENTRY, {17, 1})},
        {9, "page_count", Kind::number, Table::none, Names::none,
         below(PRT_MARKER_ENTRY, {4, 1, 1})},
        {10, "device_status", Kind::enumeration, Table::none, Names::device_status,
         below(HR_DEVICE_ENTRY, {5, 1})},
        {11, "printer_status", Kind::enumeration, Table::none, Names::printer_status,
         below(HR_PRINTER_ENTRY, {1, 1})},
        {12, "errors", Kind::bits, Table::none, Names::none, below(HR_PRINTER_ENTRY, {2, 1})},
        {101, "description", Kind::string, Table::supplies, Names::none,
         below(PRT_SUPPLIES_ENTRY, {6})},
        {102, "type", Kind::enumeration, Table::supplies, Names::supply_type,
         below(PRT_SUPPLIES_ENTRY, {5})},
        {103, "unit", Kind::enumeration, Table::supplies, Names::supply_unit,
         below(PRT_SUPPLIES_ENTRY, {7})},
        {SUPPLY_MAX, "max", Kind::number, Table::supplies, Names::none,
         below(PRT_SUPPLIES_ENTRY, {8})},
        {SUPPLY_LEVEL, "level", Kind::number, Table::supplies, Names::none,
         below(PRT_SUPPLIES_ENTRY, {9})},
        {201, "name", Kind::string, Table::trays, Names::none, below(PRT_INPUT_ENTRY, {13})},
        {202, "max", Kind::number, Table::trays, Names::none, below(PRT_INPUT_ENTRY, {9})},
        {203, "level", Kind::number, Table::trays, Names::none, below(PRT_INPUT_ENTRY, {10})},
        {301, "severity", Kind::enumeration, Table::alerts, Names::alert_severity,
         below(PRT_ALERT_ENTRY, {2})},
        {302, "description", Kind::string, Table::alerts, Names::none, below(PRT_ALERT_ENTRY, {8})},
    };
    return properties;
}

// Returns NULL for an id that has no property, whether it falls in a gap or beyond the array. The
// pointers lead into catalogue()'s vector, which must therefore stay unchanged once built. The
// first call may build that vector too, and so can throw when memory runs out; later calls only
// index the array.
const Property* find_property(uint32_t id) {
    // By id, in a table made once without allocating: every value of every report is looked up
    // here. (Every id of the catalogue is below its size.)
    using ById = std::array<const Property*, 512>;
    static const ById by_id = [] {
        ById table{};
        for (const Property& p : catalogue())
            if (p.id < table.size()) table[p.id] = &p;
        return table;
    }();
    // The bound matters because ids come from callers: 511 is the last slot, and a property with a
    // larger id would be left out of the table and never found.
    return id < by_id.size() ? by_id[id] : nullptr;
}

// Gives the id that marks a row of the table; 0 stands for no table, so no row id may be 0.
uint32_t row_id_of(Table table) {
    switch (table) {
        case Table::supplies: return ROW_SUPPLY;
        case Table::trays: return ROW_TRAY;
        case Table::alerts: return ROW_ALERT;
        case Table::none: break;
    }
    return 0;
}

// Turns the catalogue into a list for the caller, who then has to destroy() it. It is all or
// nothing: a failure part way destroys what was built and returns NULL, so a partial list is never
// handed out.
IOxdSupportedPropertyList* make_supported_properties() {
    // The catalogue is made on its first use, which may throw: before the list, which it would
    // leave behind.
    const std::vector<Property>& properties = catalogue();
    IOxdSupportedPropertyList* list = oxd_create_supported_property_list();
    if (list == nullptr) return nullptr;
    for (const Property& p : properties) {
        NameList names = names_of(p.names);
        // A nothrow block, so that running out of memory here is a NULL and not an exception.
        std::unique_ptr<uint32_t[]> values(
            names.empty() ? nullptr : new (std::nothrow) uint32_t[names.size()]);
        // A null `values` is a failure only when there are names to hold; a property without named
        // values leaves it null on purpose.
        if (!names.empty() && values == nullptr) {
            list->destroy();
            return nullptr;
        }
        // Narrowing to 32 bits loses nothing, as the named values are all small positive numbers.
        // For device_status this fills 1, 2, 3, 4, 5.
        for (size_t i = 0; i < names.size(); ++i) values[i] = static_cast<uint32_t>(names[i].value);
        // `words` and the block it points to live only until the end of this iteration, and the
        // record refers to them by pointer.
        OxdWordList words{static_cast<uint32_t>(names.size()), values.get()};
        OxdSupportedProperty record{p.id,
                                    static_cast<int32_t>(p.kind),
                                    static_cast<uint32_t>(p.table),
                                    static_cast<uint32_t>(p.names),
                                    names.empty() ? nullptr : &words,
                                    nullptr};
        if (list->add_tail(&record) != OXD_OK) {
            list->destroy();
            return nullptr;
        }
    }
    return list;
}

// Makes a request for everything in `supported` by taking over each entry's id in the list's
// order. `supported` remains the caller's; the returned list is a separate one for the caller to
// destroy(). NULL means that a list, an iterator or an entry could not be made.
IOxdPropertyIdList* make_asked_properties(IOxdSupportedPropertyList* supported) {
    IOxdPropertyIdList* asked = oxd_create_property_id_list();
    if (asked == nullptr) return nullptr;
    IOxdListIterator* it = supported->create_iterator(nullptr);
    bool ok = it != nullptr;
    for (OxdSupportedProperty* p = supported->get_item(it); ok && p != nullptr;
         p = supported->get_item(supported->next_item(it))) {
        OxdPropertyId id{p->id};
        ok = asked->add_tail(&id) == OXD_OK;
    }
    // Released before the result is judged, so that the success and the failure path both give the
    // iterator back.
    supported->destroy_iterator(it);
    if (!ok) {
        asked->destroy();
        return nullptr;
    }
    return asked;
}

// Falls back to the decimal number when the list has no such value, so a device's unlisted value
// still shows: supply_unit 19 gives "percent", 5 gives "5". With Names::none the result is always
// the number.
std::string enumeration_name(Names names, int64_t value) {
    for (const Name& n : names_of(names))
        if (n.value == value) return n.name;
    return std::to_string(value);
}

// Bit 0 is the highest bit of the first octet. For the octets 0x20 0x04, bit 2 gives "lowToner",
// and bit 13 (octet 1, mask 0x80 >> 5) gives "inputTrayEmpty". Names come out in bit order.
std::vector<std::string> error_names(const uint8_t* bytes, size_t length) {
    std::vector<std::string> names;
    constexpr size_t count = sizeof ERROR_BITS / sizeof ERROR_BITS[0];
    // Devices may send fewer octets than there are names: one octet covers the first eight, and an
    // empty value reads nothing. Bits past the last name, from bit 15 on, are ignored.
    for (size_t bit = 0; bit < count && bit / 8 < length; ++bit)
        if (bytes[bit / 8] & (0x80u >> (bit % 8))) names.push_back(ERROR_BITS[bit]);
    return names;
}

// Turns a level and its capacity into a state, a flag telling whether a percentage is known, and
// that percentage. Both values must have been read: a missing maximum gives "unknown" even when
// the level is -3.
SupplyState supply_state(bool has_level, Wide level, bool has_max, Wide max) {
    if (!has_level || !has_max) return {"unknown", false, 0};
    if (level >= 0) {
        // A zero or negative maximum is no usable capacity; returning here also keeps the division
        // below from dividing by zero.
        if (max <= 0) return {"ok", false, 0};
        // A level above the maximum is capped at 100 rather than reported as, say, 120.
        if (level >= max) return {"ok", true, 100};
        // level < max < 2^64, so level * 100 fits the wide type.
        return {"ok", true, static_cast<int64_t>(level * 100 / max)};
    }
    // Negative levels are codes, not amounts: -1 and -3 have states of their own, and any other,
    // -2 included, is "unknown".
    if (level == -1) return {"other", false, 0};
    if (level == -3) return {"some-remaining", false, 0};
    return {"unknown", false, 0};
}

// Accepts an optional minus sign and decimal digits, with no plus sign or spaces. `value` is
// written only on success, so a caller's earlier value survives a false.
bool parse_number(const std::string& text, Wide& value) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Rejects an empty text and a lone "-". UINT64_MAX has 20 digits, so anything longer is
    // refused, leading zeros included, which also bounds how large `v` can grow in the loop.
    if (i == text.size() || text.size() - i > 20) return false;
    Wide v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    constexpr Wide MAX = static_cast<Wide>(UINT64_MAX);
    // Twenty digits can still be too many: 18446744073709551615 passes, 18446744073709551616 does
    // not. The limit applies to the magnitude, so negative numbers reach equally far below zero.
    if (v > MAX) return false;
    value = text[0] == '-' ? -v : v;
    return true;
}

// Checks the variable's type against what the property's kind expects, then writes the value as
// text. On true, `status` is 0; on false, `status` gives the reason and `text` is left as it was.
// A `break` inside the second switch means the type did not match.
bool value_text(const Property& property, const Variable& v, std::string& text, int32_t& status) {
    status = 0;
    // These three types are SNMPv2c's way of saying, per variable, that there is no value, so they
    // are told apart before the value itself is looked at.
    switch (v.type) {
        case SNMP_NOSUCHOBJECT:
        case SNMP_NOSUCHINSTANCE:
        case SNMP_ENDOFMIBVIEW: status = STATUS_NO_SUCH; return false;
        default: break;
    }
    if (!v.fits) {
        status = STATUS_WRONG_TYPE;
        return false;
    }
    switch (property.kind) {
        case Kind::string:
        case Kind::bits:
            if (v.type != ASN_OCTET_STR) break;
            // Copied by length, so zero octets inside the value are kept; a bits value stays raw
            // octets, in the form error_names() takes.
            text.assign(reinterpret_cast<const char*>(v.bytes), v.length);
            return true;
        case Kind::object_id:
            if (v.type != ASN_OBJECT_ID) break;
            text.clear();
            for (size_t i = 0; i < v.oid_length; ++i) {
                if (i != 0) text += '.';
                text += std::to_string(v.oid_value[i]);
            }
            return true;
        case Kind::enumeration:
            if (v.type != ASN_INTEGER) break;
            // Kept as the number; enumeration_name() is what turns it into a name.
            text = std::to_string(v.integer);
            return true;
        case Kind::number:
            if (v.type == ASN_INTEGER || v.type == ASN_COUNTER || v.type == ASN_GAUGE ||
                v.type == ASN_TIMETICKS) {
                text = std::to_string(v.integer);
                return true;
            }
            // Counter64 has a field of its own, apart from the one the 32-bit types share.
            if (v.type == ASN_COUNTER64) {
                text = std::to_string(v.counter64);
                return true;
            }
            break;
    }
    status = STATUS_WRONG_TYPE;
    return false;
}

// Appends one result and returns add_tail's code, which the caller must check. An id outside the
// catalogue is typed as a string. With a nonzero status, `text` is ignored and the length and
// value stay 0.
int32_t add_result(IOxdGetPropertyResultList* results, uint32_t id, int32_t status,
                   const std::string& text) {
    const Property* p = find_property(id);
    int32_t type =
        p != nullptr && p->kind == Kind::bits ? OXD_PROPERTY_TYPE_BYTES : OXD_PROPERTY_TYPE_STRING;
    OxdGetPropertyResult r{{id, type, 0, 0}, status};
    if (status == 0) {
        r.property.length = static_cast<uint32_t>(text.size());
        // The record holds the address of the caller's buffer, not a copy, so `text` must stay
        // alive and unchanged through the add_tail call.
        r.property.value = reinterpret_cast<uintptr_t>(text.data());
    }
    return results->add_tail(&r);
}

}  // namespace oxd_module
