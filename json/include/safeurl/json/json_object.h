// JsonObject: one JSON document held as the global variable "da" of a JavaScript engine of its
// own (the script component "MSScriptControl.ScriptControl", language "JavaScript").
//
// The class never walks JSON itself: every operation builds a short JavaScript text, hands it to
// the engine ("AddCode" runs statements, "Eval" evaluates) and converts the answer. No
// operation reports an error: a script error, a bad path or a missing engine gives the empty
// text, 0, false, or changes nothing.
//
// Names are member paths below the document, written as script source: "msg", "a.b.c",
// "list[2]", "a.b[0].c", "[0]". A name is code, never data: every operation runs it, reading ones
// included, so "constructor.constructor('...')()" runs any script, and what it changes in the
// engine's globals lasts as long as the engine. Pass only names the program itself wrote; a plain
// member name from elsewhere (user input, a name keys() gave) goes through json_member() first.
// Each operation joins names to the document by one of four rules:
//   dot                 da.<name>
//   dot or bracket      da<name> when the name begins with "[", else da.<name>
//   dot or document     da when the name is empty, else da.<name>
//   document            da (the operation takes no name)
// Text values are stored as string literals, so the stored string equals the value; values
// passed "raw" (or as an expression) are script source: a number, true, a JSON text, a path.
// Indexes are 0-based, as script arrays are.
//
// Threads: an object and every copy made from it work on one engine, and the engine runs one
// operation at a time. Use an object and its copies from one thread at a time; an object may
// move to another thread between operations. A call made while another thread's operation runs
// on the object or on one of its copies does nothing and gives its failure result (an operation
// that returns an object gives one without an engine), and standard error says so once. The
// engine is made on the thread of the first operation, which needs COM initialised there (the
// constructor initialises it on its own thread): make an object on the thread that first uses it.
//
// COM initialisation: each engine creation (the constructor's and every parse on a live engine)
// initialises COM once on the calling thread, and each destruction uninitialises it once,
// copies included.
//
// The constructor's engine is made when an operation first needs it, not before: a parse, which
// would replace it before anything ran in it, makes the one engine of its own instead. Every
// operation behaves as though the engine had been made by the constructor, with the memory
// budget (platform/script) in force when it is made.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "safeurl/com/com_object.h"
#include "safeurl/text/text.h"
#include "safeurl/text/text_array.h"

namespace safeurl {

// The type codes get_type returns, under the document's own type names.
enum class JsonType : int {
  Null = 0,     // null or undefined (an absent member)
  Boolean = 1,  // true or false
  Number = 2,   // a number
  Object = 4,   // an object that is not an array
  Array = 5,    // an array
  String = 6,   // a string
  Other = -1,   // anything else, a failed evaluation included
};

class JsonObject;

// A name for every operation of JsonObject that reaches the document's member `member` itself,
// whatever bytes it holds: the member is named by a string literal, so nothing in it runs.
// `member` is one member of the document, not a path ("a.b" names the member "a.b").
//   j.get_property(json_member("a.b"))  reads {"a.b":1}'s member: "1"
//   j.set_property(json_member("it's"), "v")  makes {"it's":"v"}
// In a document with an own member named "valueOf" such a name fails, as a bad path does, and
// the name "__proto__" reaches the prototype, as it does in any script.
Text json_member(const Text& member);

// The operations of JsonObject in their fixed slot order. Every public operation dispatches
// through this table.
struct JsonMethods {
  void (JsonObject::*destroy)();                                            // 0
  JsonObject (JsonObject::*copy)();                                         // 1
  void (JsonObject::*init)();                                               // 2
  bool (JsonObject::*parse)(const Text&);                                   // 3
  Text (JsonObject::*stringify)();                                          // 4
  void (JsonObject::*set_property)(const Text&, const Text&, bool);         // 5
  void (JsonObject::*set_property_expression)(const Text&, const Text&);    // 6
  void (JsonObject::*set_number)(const Text&, double);                      // 7
  double (JsonObject::*get_number)(const Text&);                            // 8
  Text (JsonObject::*get_json)(const Text&);                                // 9
  Text (JsonObject::*get_property)(const Text&, bool);                      // 10
  JsonObject (JsonObject::*get_object)(const Text&);                        // 11
  std::int32_t (JsonObject::*count)(const Text&);                           // 12
  void (JsonObject::*push)(const Text&, const Text&, bool);                 // 13
  JsonObject (JsonObject::*get_element_object)(std::int32_t, const Text&);  // 14
  Text (JsonObject::*get_element)(std::int32_t, const Text&, bool);         // 15
  void (JsonObject::*set_element)(std::int32_t, const Text&, bool);         // 16
  void (JsonObject::*remove_element)(std::int32_t);                         // 17
  void (JsonObject::*remove_at)(const Text&);                               // 18
  void (JsonObject::*create)(int);                                          // 19
  void (JsonObject::*set_root)(const Text&, bool);                          // 20
  bool (JsonObject::*has_property)(const Text&);                            // 21
  std::int32_t (JsonObject::*keys)(TextArray&, const Text&);                // 22
  JsonType (JsonObject::*get_type)(const Text&);                            // 23
  void (JsonObject::*clear)();                                              // 24
};

class JsonObject {
 public:
  // A new engine with the JSON script loaded and the document {} (made at its first use). When
  // the engine cannot be created the object stays without one for its whole life: every
  // operation then fails.
  JsonObject();
  // Releases the engine reference and uninitialises COM once (what `destroy` does).
  ~JsonObject();
  // Objects are duplicated only through copy(), which shares the engine.
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // The method table (slot order as in JsonMethods).
  static const JsonMethods& methods();

  // ---- Core -------------------------------------------------------------------------------

  // A new object working on the same engine and so on the same document: changes made through
  // either are seen by both. It does not initialise COM; its destruction uninitialises it.
  JsonObject copy();

  // Initialises COM, creates the engine into this object (replacing nothing: call it on an
  // object without an engine), loads the JSON script and sets the document to {}.
  void init();

  // Loads `text` as the document, in a new engine. True when the document is then neither null
  // nor undefined. The text reaches the engine's JSON.parse as a string value and never runs as
  // script. A rejected text leaves the document null; an object without engine gives false.
  //   parse("{\"a\":1}") -> true;  parse("null") -> false;  parse("") -> false;
  //   parse("{a:1}") -> false (then stringify() == "null").
  bool parse(const Text& text);
  // The same for a text the caller gives up: it is let go (left empty) as soon as the engine
  // holds the statement that carries it, so that a long answer is not kept beside the engine's
  // copies of it while it compiles and runs.
  bool parse(Text&& text);

  // True when the last parse failed for want of memory rather than for its text: its engine
  // could not be made (the component answered E_OUTOFMEMORY: its budget or the system had no
  // room for it), or ran out of memory while it set up or took the text. False after a parse that
  // succeeded or whose text was refused, and before any parse; false as well while another thread's
  // operation holds the engine. After such a failure the document is null as far as the engine
  // could still make it so.
  //   with the engine's budget too small to make one: parse("{}") -> false, out_of_memory() true
  //   parse("{a:1}") -> false, out_of_memory() false
  bool out_of_memory() const;

  // The document as compact JSON text; empty on failure.
  Text stringify();

  // Resets the document: type 0 or 4 to {}, 5 to [], any other type does nothing.
  void create(int type);

  // Resets the document to {}.
  void clear();

  // The type of the document (empty name) or of member da.<name> (the dot is added whatever the
  // name begins with). Absent members and null give Null; a member of an absent member gives
  // Other.
  JsonType get_type(const Text& name = Text());

  // ---- Members and elements ----------------------------------------------------------------

  // da.<name> = value: as a string literal, or with `is_expression` as the value of the
  // expression `value` run through the script's eval ("{}" when `value` is empty).
  void set_property(const Text& name, const Text& value, bool is_expression = false);
  // da.<name> = eval(expression): a JSON text or a number becomes the value it denotes; a
  // string value is run once more as script.
  void set_property_expression(const Text& name, const Text& expression);
  // da.<name> = value.
  void set_number(const Text& name, double value);
  // da.<name> as a number (a string that reads as a number converts; true gives -1); 0 on
  // failure.
  double get_number(const Text& name);
  // JSON text of da.<name>; empty for an absent member or on failure.
  Text get_json(const Text& name);
  // A member (dot-or-bracket rule) as text: a string as itself, a number as to_text writes a
  // double ("42", "2.5"), true as "-1" and false as "0", null and absent members as the empty
  // text, objects and arrays as the engine's text of them. With `as_json`, its JSON text.
  Text get_property(const Text& name, bool as_json = false);
  // A member (dot-or-bracket rule) as a new, independent object (the document null for an
  // absent member).
  JsonObject get_object(const Text& name);
  // Members of the document (empty name) or of a member (dot-or-bracket rule): what a for-in
  // loop over it enumerates, less the two methods the JSON script gives every value; 0 for an
  // absent member or on failure. For an object its member count, for a dense array its length,
  // but a sparse array counts only the elements present, a string its characters, and an object
  // with own members named "toJSONString" or "parseJSON" one less for each:
  //   create(5), then set_element(5, "x"): count() == 1 (stringify() shows six elements)
  //   {"s":"abc"}: count("s") == 3;  {"toJSONString":1,"a":2}: count() == 1
  std::int32_t count(const Text& name = Text());
  // Appends `value` (a string, or script source when `raw`) to the array at the document
  // (empty name) or da.<name>; a value there that is not an array is first replaced by [].
  void push(const Text& value, const Text& name = Text(), bool raw = false);
  // Element `index` of the document (empty name) or of da.<name>, as a new, independent object.
  JsonObject get_element_object(std::int32_t index, const Text& name = Text());
  // Element `index` as text (see get_property), or with `as_json` as JSON text; empty when out
  // of range.
  Text get_element(std::int32_t index, const Text& name = Text(), bool as_json = false);
  // da[index] = value (a string, or script source when `raw`); past the end lengthens the array.
  void set_element(std::int32_t index, const Text& value, bool raw = false);
  // Removes element `index` of the document array, closing the gap; a negative index within the
  // length counts from the end. An index outside the array removes nothing, as any failure of
  // this operation does (it reports none otherwise):
  //   on [1,2,3]: remove_element(-1) -> [1,2];  remove_element(3) and (-4) -> [1,2,3]
  void remove_element(std::int32_t index);
  // Removes the element a name of the form path[index] denotes: "list[2]" removes element 2 of
  // the array at da.list, "list[-1]" its last. The index is an optional "-" and decimal digits;
  // any other ("list[x]", "list[]", "list[1.5]"), an index outside the array, a name without
  // "[" or beginning with "[", and a path that does not hold an array change nothing.
  void remove_at(const Text& name);
  // da = value (a string, or script source when `raw`: a JSON text becomes its structure).
  void set_root(const Text& value, bool raw = false);
  // True when da.<name> is neither null nor undefined (so also for "", 0 and false).
  bool has_property(const Text& name);
  // Replaces `names` with the member names of the document (empty name) or of a member
  // (dot-or-bracket rule), in enumeration order; an array gives its indexes. Returns how many.
  // A failing path leaves `names` empty and returns 0. The names are joined with "," inside the
  // engine and split again, so a name holding "," comes back as its pieces, and own members
  // named "toJSONString" or "parseJSON" are left out with the two methods every value has:
  //   {"a,b":1,"toJSONString":2,"c":3}: names "a", "b", "c", returns 3
  // The names are data: pass one back as a name only through json_member().
  std::int32_t keys(TextArray& names, const Text& name = Text());

 private:
  // A second object on the engine of `source` (see copy()).
  struct SharedEngine {};
  JsonObject(SharedEngine, const JsonObject& source);
  // An object without an engine, on which every operation fails: what an operation that returns
  // an object gives when another thread holds the engine.
  struct NoEngine {};
  explicit JsonObject(NoEngine);
  // One public operation's hold on the engine this object shares with its copies.
  class Turn;

  void destroy();
  void release_engine();
  // The engine, made first when the constructor's is still owed.
  ComObject& engine();
  // Creates the engine into engine_, loads the JSON script and sets the document to {}. True
  // when any of it failed for want of memory (E_OUTOFMEMORY).
  bool make_engine();

  JsonObject do_copy();
  bool do_parse(const Text& text);
  Text do_stringify();
  void do_set_property(const Text& name, const Text& value, bool is_expression);
  void do_set_property_expression(const Text& name, const Text& expression);
  void do_set_number(const Text& name, double value);
  double do_get_number(const Text& name);
  Text do_get_json(const Text& name);
  Text do_get_property(const Text& name, bool as_json);
  JsonObject do_get_object(const Text& name);
  std::int32_t do_count(const Text& name);
  void do_push(const Text& value, const Text& name, bool raw);
  JsonObject do_get_element_object(std::int32_t index, const Text& name);
  Text do_get_element(std::int32_t index, const Text& name, bool as_json);
  void do_set_element(std::int32_t index, const Text& value, bool raw);
  void do_remove_element(std::int32_t index);
  void do_remove_at(const Text& name);
  void do_create(int type);
  void do_set_root(const Text& value, bool raw);
  bool do_has_property(const Text& name);
  std::int32_t do_keys(TextArray& names, const Text& name);
  JsonType do_get_type(const Text& name);
  void do_clear();
  void do_init();

  static const JsonMethods kMethods;

  const JsonMethods* methods_;  // the method table
  Text var_name_;               // the script variable holding the document: "da"
  ComObject engine_;            // the script engine; empty when creating it failed
  bool engine_owed_ = false;    // the constructor's engine is not made yet (see engine())
  Text* given_up_ = nullptr;    // during parse(Text&&): the text, to let go once it is carried
  bool out_of_memory_ = false;  // the last parse failed for want of memory (out_of_memory())
  bool engine_short_ = false;   // the last make_engine() failed somewhere for want of memory
  // True while an operation runs on this object or a copy made from it (shared with them).
  std::shared_ptr<std::atomic<bool>> busy_;
};

}  // namespace safeurl
