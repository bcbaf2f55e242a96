// A module whose records are malformed on purpose: the host version selects
// which fault PluginEntry commits, so one module file covers every check the
// host makes at registration.
#include <cstring>

#include "rb_plugin.h"

namespace {

// PluginEntry builds two sound class records, spoils at most one aspect according to the number
// from REALGetRBVersion, and registers classA before classB. Numbers without a case leave both
// records sound. The records and their arrays have static storage, so pointers to them stay valid
// after PluginEntry returns.
void fn0(REALobject) {}
RBInteger fnInt(REALobject) { return 0; }

#define FN(f) reinterpret_cast<REALproc>(&(f))
REALmethodDefinition goodMethods[] = {{FN(fnInt), nullptr, "Value() as Integer", 4, 0, nullptr}};
// An interface only declares its methods, so these entries carry no function.
REALmethodDefinition ifaceMethods[] = {{nullptr, nullptr, "Value() as Integer", 4, 0, nullptr},
                                       {nullptr, nullptr, "Other(x as String)", 4, 0, nullptr}};
REALinterfaceDefinition iface = {kCurrentREALControlVersion, "IBad", ifaceMethods, 2, nullptr, 0};

// Single slots that the chosen case fills before pointing classA at them.
REALmethodDefinition oneMethod[1];
REALproperty oneProperty[1];
REALenum oneEnum[1];
REALconstant oneConstant[1];
const char* enumFields[2];

REALclassDefinition makeClass(const char* name) {
  // Fields not set here stay zero, so a case sets only what it needs.
  REALclassDefinition d{};
  d.version = kCurrentREALControlVersion;
  d.name = name;
  d.dataSize = 8;
  d.methods = goodMethods;
  d.methodCount = 1;
  return d;
}

REALclassDefinition classA, classB;
REALmethodDefinition forwardMethods[] = {{FN(fnInt), nullptr, "Partner() as BadLater", 4, 0, nullptr}};

}  // namespace

void PluginEntry() noexcept {
  int which = static_cast<int>(REALGetRBVersion());
  classA = makeClass("BadClass");
  classB = makeClass("BadLater");
  switch (which) {
    case 1: classA.version = 12; break;
    case 2:
      oneMethod[0] = {FN(fnInt), nullptr, "Value(x as NoSuchType) as Integer", 4, 0, nullptr};
      classA.methods = oneMethod;
      break;
    case 3:
      // The interface is known, but the class has Value and lacks Other, so its claim is
      // incomplete.
      REALRegisterInterface(&iface);
      classA.interfaces = "IBad";
      break;
    case 4:
      // An eight-byte Int64 at offset 4 would end at byte 12, while the instance data is 8 bytes.
      oneProperty[0] = {nullptr, "Wide", "Int64", 4, REALstandardGetter, nullptr, 4, nullptr, 0, nullptr};
      classA.properties = oneProperty;
      classA.propertyCount = 1;
      break;
    case 5:
      enumFields[0] = "A = 1";
      // Unlike the entry before it, this one has no value part.
      enumFields[1] = "Broken";
      oneEnum[0] = {"Kinds", "Integer", 0, enumFields, 2};
      classA.enums = oneEnum;
      classA.enumCount = 1;
      break;
    case 6:
      oneConstant[0] = {"NoValue", nullptr, 0};
      classA.constants = oneConstant;
      classA.constantCount = 1;
      break;
    case 7: classA.superName = "NoSuchBase"; break;
    case 8: classA.interfaces = "INowhere"; break;
    case 9:
      // The parameter lacks its "as".
      oneMethod[0] = {FN(fnInt), nullptr, "Value(x Integer) as Integer", 4, 0, nullptr};
      classA.methods = oneMethod;
      break;
    case 10: classB.name = "BadClass"; break;
    case 11: classA.name = nullptr; break;
    case 12:
      // A class method, unlike an interface's, needs a function.
      oneMethod[0] = {nullptr, nullptr, "Value() as Integer", 4, 0, nullptr};
      classA.methods = oneMethod;
      break;
    case 13:
      oneProperty[0] = {nullptr, "P", "Mystery", 4, reinterpret_cast<void*>(&fnInt), nullptr, 0, nullptr, 0, nullptr};
      classA.properties = oneProperty;
      classA.propertyCount = 1;
      break;
    case 14: {
      // The parameter list is never closed. Static storage keeps the record alive after this
      // block.
      static REALmethodDefinition bad[] = {{nullptr, nullptr, "Broken(", 4, 0, nullptr}};
      static REALinterfaceDefinition badIface = {kCurrentREALControlVersion, "IBroken", bad, 1, nullptr, 0};
      REALRegisterInterface(&badIface);
      break;
    }
    case 15: {
      // Both declare the same method once letter case and spacing are set aside.
      static REALmethodDefinition twice[] = {{FN(fnInt), nullptr, "Value() as Integer", 4, 0, nullptr},
                                             {FN(fnInt), nullptr, "value()  AS integer", 4, 0, nullptr}};
      classA.methods = twice;
      classA.methodCount = 2;
      break;
    }
    case 16:
      // The default for a UInt8 parameter is a word, not a number.
      oneMethod[0] = {FN(fn0), nullptr, "Fill(b as UInt8 = lots)", 4, 0, nullptr};
      classA.methods = oneMethod;
      break;
    case 17:
      // A declaration naming a class the module registers later is fine.
      classA.methods = forwardMethods;
      break;
    // The count promises three methods, but there is no array.
    case 18: classA.methodCount = 3; classA.methods = nullptr; break;
    default: break;
  }
  // The order matters to case 17, where classA names a class registered after it.
  REALRegisterClass(&classA);
  REALRegisterClass(&classB);
}
