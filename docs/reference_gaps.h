/// \file
/// \brief A header with known gaps in its documentation, for the test of the reference check.
///
/// Every name whose comment says "gap" has no documentation; the check must report exactly those.
/// Private members, include guards, forward declarations and static assertions are not public names
/// and must not be reported.
#ifndef GAP_REFERENCE_GAPS_H
#define GAP_REFERENCE_GAPS_H

#include <stdint.h>

/// A documented macro.
#define GAP_DOCUMENTED_MACRO 1
#define GAP_UNDOCUMENTED_MACRO 2

/// A documented constant.
constexpr int32_t GAP_DOCUMENTED_CONSTANT = 0;
constexpr int32_t GAP_UNDOCUMENTED_CONSTANT = -1;
constexpr char GAP_DOCUMENTED_STRING[] = "a;b{c}";  ///< a documented string; its text is no code

/// A documented function.
int32_t gap_documented_function(int32_t value);
int32_t gap_undocumented_function(int32_t value);

/// A documented inline function, whose body is no declaration.
inline int32_t gap_inline_function(int32_t value) {
    int32_t local = value;
    return local;
}

/// An interface with a documented and an undocumented operation.
class IGapInterface {
public:
    virtual int32_t documented_operation() = 0;  ///< documented
    virtual int32_t undocumented_operation() = 0;
    /// The first overload is documented, the second is not.
    virtual int32_t overload(int32_t value) = 0;
    virtual int32_t overload(const char* value) = 0;
    /// Documented.
    IGapInterface& operator=(const IGapInterface&) = delete;

protected:
    ~IGapInterface() {}

private:
    int32_t private_member_;
    void private_operation();
};

class GapForward;
static_assert(sizeof(int32_t) == 4, "a static assertion is no name");

/// A documented record with a documented and an undocumented field.
struct GapRecord {
    uint32_t documented_field;  ///< documented
    uint32_t undocumented_field;
};

struct GapUndocumentedRecord {
    uint32_t field;  ///< documented, in a record that is not
};

/// A documented enum with a documented and an undocumented enumerator.
enum GapEnum : int32_t {
    GAP_DOCUMENTED_ENUMERATOR = 0,  ///< documented
    GAP_UNDOCUMENTED_ENUMERATOR = 1,
};

/// A documented namespace.
namespace GapNamespace {
enum GapUndocumentedEnum { GAP_ENUMERATOR };
/// A documented enum in a namespace.
enum GapDocumentedEnum { GAP_DOCUMENTED_IN_NAMESPACE  ///< documented
};
}  // namespace GapNamespace

/// A documented alias.
using GapDocumentedAlias = GapRecord;
using GapUndocumentedAlias = GapRecord;
/// A documented typedef.
typedef GapRecord GapDocumentedTypedef;
typedef GapRecord GapUndocumentedTypedef;

#endif
