// What an XML layer did not read, kept through a save. A layer that reads
// only some elements of its document (some object kinds, no styles, no
// metadata) would drop the rest when it rewrites the file from its store.
// Instead, the save reads the old file once more with a TGIS_KeptMarkup,
// which takes the elements the layer passed over as markup, and the writer
// puts each back before the first shape that followed it in the file (its
// anchor: the uid that shape got when the file was read, which the layer
// noted then), the ones after the last shape at the end.
//
// The markup is the element as read: names, attributes, texts, processing
// instructions and namespace declarations (a prefix the element uses gets
// its declaration on the element; the root's default namespace is the new
// root's); character references resolved, comments and CDATA brackets not
// kept.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/GisXML.h"

class TGIS_KeptMarkup : public T_SaxHandler {
public:
  enum class TChoice { Descend, Keep, Skip, Frame };
  // A kept element whole, or the start or end tag of a framing element.
  enum class TPiece { Whole, Start, End };
  struct TKept {
    int32_t Anchor = INT32_MAX;
    // The element's local name.
    std::string Local;
    std::string Markup;
    // The texts inside the element, in order: where each stands in Markup
    // (escaped), as read, and the local names of its element and of that
    // element's parent, with the element's depth (1: the kept element).
    struct TText {
      size_t From = 0, To = 0;
      std::string Raw, Local, Parent;
      size_t Depth = 0;
    };
    std::vector<TText> Texts;
    TPiece Piece = TPiece::Whole;
  };

  // What to do with an element: path holds the local names from the root
  // to it. Descend: not kept, its children asked in turn; Keep: kept whole;
  // Skip: neither, its children not asked. Frame: its start tag kept as an
  // element of its own, its children asked in turn, its end tag kept as
  // one more (a container the layer writes its shapes back into).
  virtual TChoice choose(const std::vector<std::string>& path) = 0;
  // The same where the element's attributes decide as well (by default
  // the path alone does).
  virtual TChoice chooseWithAttributes(const std::vector<std::string>& path, const T_SaxAttributes& atts) {
    (void)atts;
    return choose(path);
  }
  // Whether a kept element, complete now, stays kept, given its local name
  // and the local names of the elements inside it.
  virtual bool stillKept(const std::string& local, const std::set<std::string>& inside) {
    (void)local;
    (void)inside;
    return true;
  }

  // Reads the file for its kept elements, stopping after the expected
  // number of them; a missing file keeps nothing. The errors of a layer's
  // reading otherwise.
  void Read(const std::string& path, size_t expected = SIZE_MAX);
  // Gives the kept elements, in file order, the anchors the reading noted
  // (the file changed since: those past the notes go to the end).
  void Anchor(const std::vector<int32_t>& anchors);

  std::vector<TKept> Kept;
  // The namespace declarations of the file's root: (prefix, uri).
  std::vector<std::pair<std::string, std::string>> RootDeclarations;
  // Takes from the start tag of each kept element the declarations of
  // these (prefix, uri) pairs: a new root that makes them holds them.
  void DropDeclarations(const std::vector<std::pair<std::string, std::string>>& declared);

  void StartPrefixMapping(const std::string& prefix, const std::string& uri) override;
  void StartElement(const std::string& uri, const std::string& local, const std::string& qname,
                    const T_SaxAttributes& atts) override;
  void EndElement(const std::string& uri, const std::string& local, const std::string& qname) override;
  void Characters(const std::string& text) override;
  void ProcessingInstruction(const std::string& target, const std::string& data) override;

private:
  void closeStart();
  void usePrefix(const std::string& qname, bool element);
  // The declarations of the prefixes used_ holds, as made where the
  // element of that depth stands.
  std::string declarations(size_t depth) const;

  std::vector<std::string> path_;
  // Namespace declarations in scope: (depth of the declaring element,
  // prefix, uri); those given before the next element start.
  std::vector<std::tuple<size_t, std::string, std::string>> scope_;
  std::vector<std::pair<std::string, std::string>> pending_;
  // The depth at which a Skip or a Keep began (0: none).
  size_t skipDepth_ = 0, keepDepth_ = 0;
  // The depths of the framing elements open now.
  std::vector<size_t> frames_;
  bool open_ = false;
  // The kept element's start tag ends at this place of its markup, where
  // the declarations of the prefixes it uses go.
  size_t declAt_ = 0;
  std::set<std::string> used_, inside_;
  size_t expected_ = SIZE_MAX;
};
