#include "engine/formats/cadxml/GisKeptMarkup.h"

#include <tuple>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "platform/FileRead.h"
#include "platform/Limits.h"

namespace {

// Ends a reading that has all it wanted.
struct Enough {};

}  // namespace

void TGIS_KeptMarkup::Read(const std::string& path, size_t expected) {
  expected_ = expected;
  cc::files::InputFile file;
  const cc::files::ReadOutcome o = file.Open(path, cc::limits::MaxLayerFileBytes);
  if (o.status == cc::files::ReadStatus::Missing) return;
  if (!o) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, path, 0, "; " + o.Reason());
  TGIS_XML xml(this);
  try {
    xml.ParseFile(file, path);
  } catch (const Enough&) {
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    xml.RaiseParseError(path, e);
  }
}

void TGIS_KeptMarkup::Anchor(const std::vector<int32_t>& anchors) {
  for (size_t i = 0; i < Kept.size(); ++i) Kept[i].Anchor = i < anchors.size() ? anchors[i] : INT32_MAX;
}

void TGIS_KeptMarkup::StartPrefixMapping(const std::string& prefix, const std::string& uri) {
  pending_.emplace_back(prefix, uri);
  if (path_.empty()) RootDeclarations.emplace_back(prefix, uri);
}

void TGIS_KeptMarkup::DropDeclarations(const std::vector<std::pair<std::string, std::string>>& declared) {
  for (TKept& k : Kept) {
    for (const auto& [prefix, uri] : declared) {
      const std::string d = (prefix.empty() ? " xmlns" : " xmlns:" + prefix) + "=\"" + escape_text(uri) + "\"";
      const size_t at = k.Markup.find(d);
      if (at == std::string::npos || at > k.Markup.find('>')) continue;
      k.Markup.erase(at, d.size());
      for (TKept::TText& t : k.Texts) t.From -= d.size(), t.To -= d.size();
    }
  }
}

void TGIS_KeptMarkup::usePrefix(const std::string& qname, bool element) {
  const size_t colon = qname.find(':');
  if (colon != std::string::npos) used_.insert(qname.substr(0, colon));
  else if (element) used_.insert(std::string());
}

std::string TGIS_KeptMarkup::declarations(size_t depth) const {
  // The prefixes the element uses, as declared where it stood; the root's
  // own default namespace is the new root's.
  std::string decls;
  for (const std::string& prefix : used_) {
    if (prefix == "xml") continue;
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      const auto& [at, p, uri] = *it;
      if (at > depth || p != prefix) continue;
      if (!(prefix.empty() && at == 1)) {
        decls += prefix.empty() ? " xmlns" : " xmlns:" + prefix;
        decls += "=\"" + escape_text(uri) + "\"";
      }
      break;
    }
  }
  return decls;
}

void TGIS_KeptMarkup::closeStart() {
  if (open_ && !Kept.empty()) Kept.back().Markup += '>';
  open_ = false;
}

void TGIS_KeptMarkup::StartElement(const std::string&, const std::string& local, const std::string& qname,
                                   const T_SaxAttributes& atts) {
  path_.push_back(local);
  const size_t depth = path_.size();
  for (const auto& [prefix, uri] : pending_) scope_.emplace_back(depth, prefix, uri);
  if (skipDepth_ != 0) {
    pending_.clear();
    return;
  }
  if (keepDepth_ == 0) {
    const TChoice c = chooseWithAttributes(path_, atts);
    if (c == TChoice::Skip) skipDepth_ = depth;
    if (c == TChoice::Frame) {
      pending_.clear();
      frames_.push_back(depth);
      TKept start;
      start.Local = local;
      start.Piece = TPiece::Start;
      used_.clear();
      usePrefix(qname, true);
      std::string attributes;
      for (const auto& a : atts.items()) {
        attributes += " " + a.QName + "=\"" + escape_text(a.Value) + "\"";
        usePrefix(a.QName, false);
      }
      start.Markup = "<" + qname + declarations(depth) + attributes + ">";
      Kept.push_back(std::move(start));
      if (Kept.size() >= expected_) throw Enough();
      return;
    }
    if (c != TChoice::Keep) {
      pending_.clear();
      return;
    }
    keepDepth_ = depth;
    Kept.emplace_back();
    Kept.back().Local = local;
    used_.clear();
    inside_.clear();
  } else {
    inside_.insert(local);
  }
  std::string& out = Kept.back().Markup;
  closeStart();
  out += '<';
  out += qname;
  usePrefix(qname, true);
  if (depth == keepDepth_) {
    declAt_ = out.size();
  } else {
    // Declarations inside the kept element stay where they were made.
    for (const auto& [prefix, uri] : pending_) {
      out += prefix.empty() ? " xmlns" : " xmlns:" + prefix;
      out += "=\"" + escape_text(uri) + "\"";
    }
  }
  pending_.clear();
  for (const auto& a : atts.items()) {
    out += " " + a.QName + "=\"" + escape_text(a.Value) + "\"";
    usePrefix(a.QName, false);
  }
  open_ = true;
}

void TGIS_KeptMarkup::EndElement(const std::string&, const std::string& local, const std::string& qname) {
  const size_t depth = path_.size();
  if (keepDepth_ != 0) {
    std::string& out = Kept.back().Markup;
    if (open_) out += "/>";
    else out += "</" + qname + ">";
    open_ = false;
    if (depth == keepDepth_) {
      keepDepth_ = 0;
      if (!stillKept(local, inside_)) {
        Kept.pop_back();
      } else {
        const std::string decls = declarations(depth);
        out.insert(declAt_, decls);
        for (TKept::TText& t : Kept.back().Texts) t.From += decls.size(), t.To += decls.size();
        if (Kept.size() >= expected_) throw Enough();
      }
    }
  }
  if (skipDepth_ == depth) skipDepth_ = 0;
  if (!frames_.empty() && frames_.back() == depth) {
    frames_.pop_back();
    TKept end;
    end.Local = local;
    end.Piece = TPiece::End;
    end.Markup = "</" + qname + ">";
    Kept.push_back(std::move(end));
    if (Kept.size() >= expected_) throw Enough();
  }
  while (!scope_.empty() && std::get<0>(scope_.back()) >= depth) scope_.pop_back();
  path_.pop_back();
}

void TGIS_KeptMarkup::Characters(const std::string& text) {
  if (keepDepth_ == 0) return;
  closeStart();
  TKept& k = Kept.back();
  const size_t from = k.Markup.size();
  k.Markup += escape_text(text);
  // A text the reader gave in pieces is one text.
  if (!k.Texts.empty() && k.Texts.back().To == from && k.Texts.back().Depth == path_.size() - keepDepth_ + 1) {
    k.Texts.back().To = k.Markup.size();
    k.Texts.back().Raw += text;
    return;
  }
  TKept::TText t;
  t.From = from;
  t.To = k.Markup.size();
  t.Raw = text;
  t.Local = path_.back();
  if (path_.size() >= 2) t.Parent = path_[path_.size() - 2];
  t.Depth = path_.size() - keepDepth_ + 1;
  k.Texts.push_back(std::move(t));
}

void TGIS_KeptMarkup::ProcessingInstruction(const std::string& target, const std::string& data) {
  if (keepDepth_ == 0) return;
  closeStart();
  Kept.back().Markup += "<?" + target + (data.empty() ? "" : " " + data) + "?>";
}
