// The bundled pages in the real web engine, against a recording program side: the test plays
// the program's callbacks into MessageProc, clicks the page's buttons, and records every command
// the page sends. One table of scenarios covers every callback the flow sends and every command
// a player can give, and runs in each language of the pages. Each scenario starts on a freshly
// loaded page (the host runs the handshake again for it). Screenshots of the screens are kept as
// artifacts.

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "launcher/shell/firewall_dlg.h"
#include "launcher/shell/html_dialog.h"
#include "launcher/shell/launcher_ui_fixture.h"
#include "launcher/shell/vfs_protocol.h"
#include "platform/gui.h"
#include "support/temp_dir.h"
#include "support/warnings.h"

namespace {

const wchar_t kMainPage[] = L"vfs://Launcher/res/launcher.htm";

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  gint64 deadline = g_get_monotonic_time() + gint64(ms) * 1000;
  guint tick = g_timeout_add(
      25, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

std::string Narrow(const std::wstring& text) {
  return StrProc::Narrow(nstl::wstring(text.c_str(), text.size())).c_str();
}

// Runs an async page function with `args` as its named arguments and waits for its answer,
// which must be a string.
std::string CallPage(WebKitWebView* view, const char* body,
                     const std::vector<std::pair<const char*, std::string>>& args) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  for (const auto& arg : args)
    g_variant_dict_insert_value(&dict, arg.first, g_variant_new_string(arg.second.c_str()));
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reply = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          reply->text = std::string("script error: ") + error->message;
          g_error_free(error);
        } else if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          reply->text = text;
          g_free(text);
        } else {
          reply->text = "script error: no text";
        }
        // The engine drops its shared script context some seconds after the last value of it
        // goes, deep inside the engine, where the sanitizer's type check cannot follow its
        // objects. One value is kept for the whole run, so the context stays.
        static JSCValue* keptForTheRun = nullptr;
        if (value && !keptForTheRun) keptForTheRun = JSC_VALUE(g_object_ref(value));
        if (value) g_object_unref(value);
        reply->done = true;
      },
      &answer);
  if (!WaitFor([&] { return answer.done; })) {
    ADD_FAILURE() << "the page did not answer";
    // The answer may still come; it must not find this frame gone.
    WaitFor([&] { return answer.done; }, 60000);
  }
  return answer.text;
}

// What a player would see wrong on any screen, in any window size, measured in the window
// (getBoundingClientRect against the viewport, never offsetParent): a text or control that lies
// outside the window, is cut off by a box around it or cuts its own text; two blocks drawn over
// each other; a text whose contrast with what lies behind it is below 4.5:1; a line longer than
// a reader follows; a focused control without a visible ring; a dialog that the page covers;
// on a Russian screen, a text, tooltip, placeholder or accessible name in English (beyond a few
// names). When a dialog is open, its contents are what is seen. `LayoutProblems()` answers a
// list of problems; `Seen(node)` says what keeps the player from seeing and hitting a control
// ("" when nothing does).
const char kPageHelpers[] = R"JS(
// The viewport as the engine lays it out, fractions included (a zoomed page has them).
const W = window.visualViewport ? visualViewport.width : window.innerWidth;
const H = window.visualViewport ? visualViewport.height : window.innerHeight;
// Colours as [r, g, b, alpha]; `over` lays a colour over an opaque one.
const parseColor = function (text) {
  const m = /rgba?\(([^)]+)\)/.exec(text || '');
  if (!m) return [0, 0, 0, 0];
  const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
};
const over = function (top, below) {
  const a = top[3];
  return [0, 1, 2].map(function (i) { return top[i] * a + below[i] * (1 - a); }).concat([1]);
};
const luminance = function (c) {
  const f = function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
};
const contrast = function (a, b) {
  const x = luminance(a), y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
};
// The colours that may stand behind a node: the backgrounds of it and its ancestors from the
// bottom up, a gradient by each of its stops (the opaque ones, and the others over those).
const backdrops = function (node) {
  const chain = [];
  for (let n = node; n && n.nodeType === 1; n = n.parentElement) chain.unshift(n);
  let below = [[255, 255, 255, 1]];
  chain.forEach(function (n) {
    const cs = getComputedStyle(n);
    const color = parseColor(cs.backgroundColor);
    if (color[3] > 0) below = below.map(function (c) { return over(color, c); });
    // A small image (a select's arrow) lies beside the text, not behind it.
    const covers = cs.backgroundSize.split(',').every(function (size) {
      return /^\s*(auto|auto auto|100% 100%|cover)\s*$/.test(size);
    });
    const stops = covers ? (cs.backgroundImage.match(/rgba?\([^)]+\)/g) || []).map(parseColor) : [];
    const solid = stops.filter(function (c) { return c[3] >= 1; });
    if (solid.length) below = solid;
    const layered = [];
    stops.filter(function (c) { return c[3] > 0 && c[3] < 1; }).forEach(function (c) {
      below.forEach(function (b) { layered.push(over(c, b)); });
    });
    below = below.concat(layered).slice(0, 64);
  });
  return below;
};
const Seen = function (node) {
  const r = node.getBoundingClientRect();
  if (r.width < 8 || r.height < 8)
    return 'has no size (' + Math.round(r.width) + 'x' + Math.round(r.height) + ')';
  let opacity = 1;
  for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (cs.visibility !== 'visible') return 'is invisible (visibility: ' + cs.visibility + ')';
    opacity *= Number(cs.opacity);
  }
  if (opacity < 0.5) return 'is see-through (opacity ' + opacity.toFixed(2) + ')';
  if (parseColor(getComputedStyle(node).color)[3] < 0.5) return 'has see-through text';
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!top) return 'has its centre outside the window';
  if (top !== node && !node.contains(top)) {
    const label = (top.id ? '#' + top.id : top.tagName.toLowerCase());
    return 'is covered at its centre by ' + label;
  }
  return '';
};
)JS";

const char kLayoutScript[] = R"JS(
const kNames = ['Ombrel', 'Ludovane', 'English'];
const drawn = function (node) {
  for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0)
      return false;
  }
  return node.getClientRects().length > 0;
};
const ownText = function (node) {
  let text = '';
  node.childNodes.forEach(function (c) { if (c.nodeType === 3) text += c.nodeValue; });
  return text.trim();
};
const isControl = function (node) {
  return /^(BUTTON|INPUT|SELECT|A|TEXTAREA)$/.test(node.tagName) ||
         node.getAttribute('role') === 'progressbar';
};
const name = function (node) {
  const text = (node.innerText || node.value || '').trim().replace(/\s+/g, ' ').substring(0, 40);
  return (node.id ? '#' + node.id : node.tagName.toLowerCase()) + (text ? ' "' + text + '"' : '');
};
const problems = [];
const dialog = Array.prototype.find.call(document.querySelectorAll('.dialog'), drawn);
const root = dialog || document.body;
// The blocks a player reads or uses: controls, and elements with text of their own. A list
// box counts as one block: its lines scroll inside it.
const blocks = [];
if (dialog) blocks.push(dialog);
root.querySelectorAll('*').forEach(function (node) {
  if (node.closest('#items') && node.id !== 'items') return;
  if (node.closest('select') && node.tagName !== 'SELECT') return;
  if (!(isControl(node) || ownText(node) || node.id === 'items')) return;
  if (node.parentElement && node.parentElement.closest('button, a')) return;
  if (drawn(node)) blocks.push(node);
});
blocks.forEach(function (node) {
  const r = node.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) { problems.push(name(node) + ' has no room'); return; }
  if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5)
    problems.push(name(node) + ' lies outside the ' + Math.round(W) + 'x' + Math.round(H) + ' window at ' +
                  [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
  for (let a = node.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
    const ar = a.getBoundingClientRect();
    if (r.left < ar.left - 1 || r.top < ar.top - 1 || r.right > ar.right + 1 || r.bottom > ar.bottom + 1) {
      problems.push(name(node) + ' is cut off by ' + name(a));
      break;
    }
  }
  const cs = getComputedStyle(node);
  if (cs.display !== 'inline' && node.tagName !== 'SELECT' && node.tagName !== 'INPUT' &&
      node.id !== 'items' && (node.scrollWidth > node.clientWidth + 1 ||
                              node.scrollHeight > node.clientHeight + 1))
    problems.push(name(node) + ' cuts its text (' + node.scrollWidth + 'x' + node.scrollHeight +
                  ' in ' + node.clientWidth + 'x' + node.clientHeight + ')');
});
// A text that wraps is drawn in one box per line, not in the rectangle around them all.
const boxes = function (node) {
  return getComputedStyle(node).display === 'inline' ? Array.prototype.slice.call(node.getClientRects())
                                                     : [node.getBoundingClientRect()];
};
for (let i = 0; i < blocks.length; ++i) {
  for (let j = i + 1; j < blocks.length; ++j) {
    const a = blocks[i], b = blocks[j];
    if (a.contains(b) || b.contains(a)) continue;
    let worst = null;
    boxes(a).forEach(function (p) {
      boxes(b).forEach(function (q) {
        const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (w > 1 && h > 1 && !worst) worst = Math.round(w) + 'x' + Math.round(h);
      });
    });
    if (worst) problems.push(name(a) + ' and ' + name(b) + ' overlap by ' + worst);
  }
}
// Every text against whatever may lie behind it; a disabled control is not read.
blocks.forEach(function (node) {
  if (!ownText(node) && !/^(INPUT|SELECT)$/.test(node.tagName)) return;
  if (node.disabled) return;
  const color = parseColor(getComputedStyle(node).color);
  let worst = null;
  backdrops(node).forEach(function (back) {
    const ratio = contrast(over(color, back), back);
    if (!worst || ratio < worst.ratio) worst = { ratio: ratio, back: back };
  });
  if (worst && worst.ratio < 4.5)
    problems.push(name(node) + ' has a contrast of ' + worst.ratio.toFixed(2) +
                  ':1 (text ' + getComputedStyle(node).color + ' on rgb(' +
                  worst.back.slice(0, 3).map(Math.round).join(', ') + '))');
});
// A line longer than 50 of its letters' heights is one a reader loses.
blocks.forEach(function (node) {
  if (!ownText(node)) return;
  const size = parseFloat(getComputedStyle(node).fontSize);
  const range = document.createRange();
  range.selectNodeContents(node);
  let widest = 0;
  Array.prototype.forEach.call(range.getClientRects(), function (r) { widest = Math.max(widest, r.width); });
  if (widest / size > 50)
    problems.push('a line of ' + name(node) + ' runs ' + Math.round(widest) + 'px (' +
                  Math.round(widest / size) + ' em) wide');
});
// The control that has the keys shows it (while the window has them: another window of the
// desktop may hold them meanwhile, and then nothing on this page is focused).
const focused = document.activeElement;
if (document.hasFocus() && focused && focused !== document.body && root.contains(focused) &&
    drawn(focused)) {
  const cs = getComputedStyle(focused);
  if (cs.outlineStyle === 'none' || parseFloat(cs.outlineWidth) < 1 ||
      parseColor(cs.outlineColor)[3] < 0.5)
    problems.push(name(focused) + ' has the focus and shows no ring');
}
// An open dialog lies over the page, not under it.
if (dialog) {
  const heading = dialog.querySelector('h2') || dialog;
  // What is inert is not hit, however it is drawn: the page behind counts here as drawn.
  const inert = Array.prototype.slice.call(document.querySelectorAll('[inert]'));
  inert.forEach(function (n) { n.inert = false; });
  const seen = Seen(heading);
  inert.forEach(function (n) { n.inert = true; });
  if (seen) problems.push('the dialog #' + dialog.id + ' ' + seen.replace(/^is /, 'is drawn '));
}
if (document.documentElement.lang === 'ru') {
  const english = (window.Texts && Texts.tables.en) || {};
  const isEnglish = function (text) {
    let rest = text || '';
    kNames.forEach(function (n) { rest = rest.split(n).join(''); });
    return /[A-Za-z]{2,}/.test(rest);
  };
  blocks.forEach(function (node) {
    if (node.id === 'items' || node.tagName === 'INPUT' || node.tagName === 'SELECT') return;
    const text = (node.textContent || '').trim();
    const key = node.getAttribute('data-text');
    if (isEnglish(text) || key && english[key] === text && kNames.indexOf(text) < 0)
      problems.push('the Russian screen shows English: ' + name(node));
  });
  // What the player reads elsewhere: tooltips, hints in fields, what assistive technology says.
  [root].concat(Array.prototype.slice.call(root.querySelectorAll('*'))).forEach(function (node) {
    if (!drawn(node) && node.id !== 'bar') return;
    ['title', 'placeholder', 'aria-label'].forEach(function (attribute) {
      const value = node.getAttribute(attribute);
      if (value && isEnglish(value))
        problems.push('the Russian screen has an English ' + attribute + ' on ' + name(node) +
                      ': "' + value.substring(0, 40) + '"');
    });
  });
}
return problems;
)JS";

// Waits two turns of the page's event loop (the page sends a step's next command from a timer),
// then compares what the page shows with the expectation (JSON). Answers "" or the differences.
const std::string kCheckScript = std::string(R"JS(
await new Promise(function (r) { setTimeout(r, 0); });
await new Promise(function (r) { setTimeout(r, 0); });
)JS") + kPageHelpers + R"JS(
const LayoutProblems = function () {
)JS" + kLayoutScript + R"JS(
};

const e = JSON.parse(expect);
const el = function (id) { return document.getElementById(id); };
const problems = LayoutProblems();
const lang = document.documentElement.lang;
if (lang !== e.lang) problems.push('language is ' + lang);
Object.keys(Texts.tables).forEach(function (l) {
  const pressed = el('btn-lang-' + l).getAttribute('aria-pressed') === 'true';
  if (pressed !== (l === e.lang)) problems.push('language button ' + l + ' pressed: ' + pressed);
});
const table = Texts.tables[e.lang];
// What a key's text looks like once its values are in: any of its forms, each value any text.
const shows = function (text, key) {
  if (!Object.prototype.hasOwnProperty.call(table, key)) return false;
  const forms = Array.isArray(table[key]) ? table[key] : [table[key]];
  return forms.some(function (form) {
    const parts = form.split(/\{\w+\}/).map(function (p) {
      return p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    });
    return new RegExp('^' + parts.join('.+') + '$').test(text);
  });
};
const visible = function (node) {
  for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
    if (getComputedStyle(n).display === 'none') return false;
  }
  return !!node && node.getClientRects().length > 0;
};
if (e.headline && !shows(el('headline').textContent, e.headline))
  problems.push('headline "' + el('headline').textContent + '" is not ' + e.headline);
if (e.detail !== undefined) {
  const detail = el('detail').textContent;
  if (e.detail === '' ? detail !== '' : !shows(detail, e.detail))
    problems.push('detail "' + detail + '" is not ' + (e.detail || 'empty'));
}
const dialogOpen = !el('tools').hidden || !el('settings').hidden;
// An open dialog is all that assistive technology and the keys reach.
if (dialogOpen && !(el('content').inert && el('caption').inert))
  problems.push('the page behind the open dialog can still be reached');
if (visible(el('progress')) && !el('bar').getAttribute('aria-label'))
  problems.push('the progress bar has no name');
// An open dialog's buttons are there to be seen and hit.
['tools', 'settings'].forEach(function (id) {
  if (el(id).hidden) return;
  el(id).querySelectorAll('button').forEach(function (b) {
    if (!visible(b)) return;
    b.scrollIntoView({ block: 'nearest' });
    const seen = Seen(b);
    if (seen) problems.push(b.id + ' ' + seen);
  });
});
if (e.buttons !== undefined) {
  const shown = Array.prototype.filter.call(el('actions').children, visible)
      .map(function (b) { return b.id; }).sort().join(' ');
  const listed = e.buttons.split(' ').filter(Boolean);
  const wanted = listed.slice().sort().join(' ');
  if (shown !== wanted) problems.push('buttons [' + shown + '] are not [' + wanted + ']');
  Array.prototype.forEach.call(el('actions').children, function (b) {
    if (visible(b) && (b.disabled || b.tabIndex < 0)) problems.push(b.id + ' cannot be reached');
    const seen = visible(b) && !dialogOpen ? Seen(b) : '';
    if (seen) problems.push(b.id + ' ' + seen);
    if (visible(b) && !shows(b.textContent, b.getAttribute('data-text')))
      problems.push(b.id + ' shows "' + b.textContent + '"');
  });
  // Where the page rests, Enter takes the screen's main action (listed first): it has the
  // focus, or the login form has it on the screens that ask for the login.
  const resting = document.documentElement.getAttribute('data-busy') === 'false';
  const focused = document.activeElement;
  if (resting && !dialogOpen && !e.focusStays) {
    if (visible(el('login'))) {
      if (!el('login').contains(focused))
        problems.push('the login form has not the focus, ' + (focused && focused.id || 'nothing') + ' has');
    } else if (listed.length && focused !== el(listed[0])) {
      problems.push('the focus is on ' + (focused && focused.id || 'nothing') +
                    ', not on the main action ' + listed[0]);
    }
  }
}
if (e.code !== undefined) {
  const code = visible(el('error-code')) ? el('error-code').textContent : '';
  if (e.code === '' ? code !== '' : code.indexOf(e.code) < 0 || !shows(code, 'error.code'))
    problems.push('code "' + code + '" is not ' + (e.code || 'hidden'));
}
if (e.items !== undefined) {
  const items = visible(el('items')) ? el('items').children.length : 0;
  if (items !== e.items) problems.push(items + ' items, not ' + e.items);
}
if (e.shows) {
  let ok = false;
  try { ok = !!(new Function('el', 'table', 'return (' + e.shows + ');'))(el, table); }
  catch (error) { problems.push(String(error)); }
  if (!ok) problems.push('not shown: ' + e.shows);
}
// No script's own words reach the player, and no text is missing from the table.
const status = el('status').textContent;
if (/\w+Error\b|undefined|\bnull\b/.test(document.body.innerText))
  problems.push('a script\'s words are shown: ' + document.body.innerText.match(/.{0,30}(\w+Error\b|undefined|\bnull\b)/)[0]);
const all = document.body.innerText;
if (/\{\w+\}/.test(all)) problems.push('a value is missing: ' + all.match(/.{0,30}\{\w+\}/)[0]);
const raw = all.match(/\b[a-z]+\.[a-z][A-Za-z0-9]+\b/);
if (raw && Object.prototype.hasOwnProperty.call(table, raw[0])) problems.push('raw key ' + raw[0]);
return problems.join('; ');
)JS";

// A click on a button, as the player's (focus first, as Tab would put it there). A button
// the player cannot see (outside the window included) cannot be clicked.
const char kClickScript[] = R"JS(
const node = document.getElementById(id);
if (!node) return 'no element ' + id;
if (node.hidden || node.getClientRects().length === 0) return id + ' is not shown';
const r = node.getBoundingClientRect();
if (r.bottom <= 0 || r.right <= 0 || r.top >= window.innerHeight || r.left >= window.innerWidth)
  return id + ' is outside the window';
if (node.disabled) return id + ' is disabled';
node.focus();
node.click();
return '';
)JS";

const char kRunScript[] = R"JS(
const el = function (id) { return document.getElementById(id); };
(new Function('el', code))(el);
return '';
)JS";

// The recording program side: a dialog on the real main page that answers the handshake and
// keeps every command the page sends.
class PageHost : public CHtmlDialog {
 public:
  PageHost(int width, int height)
      : CHtmlDialog(nullptr, kMainPage, L""), width_(width), height_(height) {}

  std::vector<std::pair<int, std::wstring>> commands;
  int handshakes = 0;
  size_t handshakeMark = 0;  // where the commands of the last handshake's page begin
  bool pageReady = false;
  std::function<void(PageHost&)> scenario;

  WebKitWebView* View() { return GetHtmlCtrl().GetView(); }

  // The commands after `from`, as "id" or "id@argument" joined by ",".
  std::string Sent(size_t from) const {
    std::string text;
    for (size_t i = from; i < commands.size(); ++i) {
      if (!text.empty()) text += ',';
      text += std::to_string(commands[i].first);
      if (commands[i].second != L" ") text += "@" + Narrow(commands[i].second);
    }
    return text;
  }

  // A fresh document of the page, answered up to its first step in `language`.
  bool Reload(const std::string& language) {
    int before = handshakes;
    GetHtmlCtrl().Navigate(kMainPage);
    // The page asks for the language (10) once it has answered the handshake (666).
    if (!WaitFor([&] { return handshakes > before && Sent(handshakeMark) == "666,10"; }))
      return false;
    commands.clear();
    Play("Locale.OnLoad", {language});
    return WaitFor([&] { return Sent(0) == "20@false,25"; });
  }

  void Play(const std::string& name, const std::vector<std::string>& args) {
    ScriptArgs list;
    for (const std::string& arg : args) list.push_back(StrProc::Wide(arg.c_str()));
    EXPECT_TRUE(GetScript().CallScriptArgs(StrProc::Wide(name.c_str()), list))
        << name << ": " << Narrow(GetScript().GetLastError().c_str());
  }

 protected:
  bool OnInitDialog() override {
    DragArea drag;
    drag.right = width_ - 58;
    drag.bottom = 24;
    bool ok = InitDialog(drag);
    // As the main window: a screen too small for the page at its text scale gets the page's
    // minimum, zoomed out.
    SetMinimumClientSize(640, 440);
    SetClientSize(width_, height_);
    return ok;
  }

  bool OnAppCommand(int id, const wchar_t* argument) override {
    commands.emplace_back(id, argument ? argument : L"<null>");
    if (id == 666) pageReady = true;
    return false;
  }
  // As the main window (frameless): Escape is the page's.
  void OnCancel() override {}

  void OnDocumentReady() override {
    CHtmlDialog::OnDocumentReady();
    ++handshakes;
    handshakeMark = commands.size();
    pageReady = false;
    GetScript().CallScript(L"AppReady");
    if (handshakes != 1) return;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<PageHost*>(data);
          if (self->scenario) self->scenario(*self);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  int width_;
  int height_;
};

std::string ArtifactFolder() {
  std::string folder = PAGES_TEST_ARTIFACTS;
  std::string path;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      if (!path.empty()) mkdir(path.c_str(), 0755);
    }
    if (i < folder.size()) path += folder[i];
  }
  return folder;
}

bool SaveSnapshot(WebKitWebView* view, const std::string& file) {
  struct Shot {
    bool done = false;
    bool saved = false;
    std::string file;
  } shot;
  shot.file = file;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* taken = static_cast<Shot*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        if (surface) {
          taken->saved =
              cairo_surface_write_to_png(surface, taken->file.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        taken->done = true;
      },
      &shot);
  WaitFor([&] { return shot.done; }, 60000);
  return shot.saved;
}

// A key as the keyboard gives it: pressed and released on the window, which hands it to the
// focused web view.
void PressKey(PageHost& host, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  gtk_window_present(host.GetWindow());
  gtk_widget_grab_focus(host.GetHtmlCtrl().GetWidget());
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* key = gdk_event_new(type);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(host.GetWindow()))));
    key->key.keyval = keyval;
    key->key.state = state;
    key->key.hardware_keycode = count > 0 ? keys[0].keycode : 0;
    key->key.send_event = TRUE;
    key->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(key);
    gdk_event_free(key);
  }
  g_free(keys);
}

// One step of a scenario: something the program calls or the player does, then what the page
// shows and which commands it sent because of it. Unset expectations are not checked.
struct Step {
  // "Module.Event" to play, "#id" to click, "!#id" for a button that cannot be clicked now,
  // "=code" to run in the page (setting a field).
  std::string action;
  std::vector<std::string> args;
  // Exactly the commands sent, "id" or "id@argument", joined by ","; "*" ends a prefix.
  const char* sent = "";
  const char* headline = nullptr;
  const char* detail = nullptr;   // "" checks that there is none
  const char* buttons = nullptr;  // the action buttons shown, space separated
  const char* code = nullptr;     // the code in small print; "" checks that there is none
  int items = -1;
  const char* shows = nullptr;  // a page expression that must hold (el(id), table)
  const char* shot = nullptr;   // the screenshot's name
  bool otherLanguage = false;   // the step switched the page to the other language
  // The player moved the focus outside the screen (a tool bar button), and the screen did not
  // change: the focus stays with the player's choice.
  bool focusStays = false;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Expectation(const Step& step, const std::string& language) {
  std::string json = "{\"lang\":" + JsonString(language);
  if (step.headline) json += ",\"headline\":" + JsonString(step.headline);
  if (step.detail) json += ",\"detail\":" + JsonString(step.detail);
  if (step.buttons) json += ",\"buttons\":" + JsonString(step.buttons);
  if (step.code) json += ",\"code\":" + JsonString(step.code);
  if (step.items >= 0) json += ",\"items\":" + std::to_string(step.items);
  if (step.shows) json += ",\"shows\":" + JsonString(step.shows);
  if (step.focusStays) json += ",\"focusStays\":true";
  return json + "}";
}

bool SentMatches(const std::string& sent, const std::string& wanted) {
  if (!wanted.empty() && wanted.back() == '*')
    return sent.compare(0, wanted.size() - 1, wanted, 0, wanted.size() - 1) == 0;
  return sent == wanted;
}

const std::vector<std::string> kDamaged = {"data/a.pak", "10", "1", "0",
                                           "data/b.pak", "20", "1", "1"};

std::vector<std::string> Prefs() {
  // (current, default) per field, then the display modes.
  return {"1", "1", "0", "0", "0", "0", "6",  "6",  "1",   "0",   "1000",      "1000",
          "1", "1", "0", "0", "0", "0", "20", "20", "100", "100", "1920x1080", "1280x1024"};
}

// clang-format off
std::vector<Scenario> Scenarios() {
  return {
      {"update",
       {
           {"LauncherUpdate.OnNoNeedUpdate", {}, "1010", "start.headline", "start.override", "",
            nullptr, -1, nullptr, "start"},
           {"GlobalOverride.OnSuccess", {"0", "0"}, "80", "initial.checking", "", "btn-cancel"},
           {"InitialCheck.OnReadyToUpdate", {}, "30", "patch.asking", nullptr, "btn-cancel"},
           {"Patching.OnRequest", {"1.2.0"}, "", "patch.asking", nullptr, nullptr, nullptr, -1,
            "table['patch.installed'].replace('{version}', '1.2.0') === el('version').textContent"},
           {"Patching.OnAnswer", {"true", "1.3.0", "1.4.0"}, "", "patch.available", "patch.count",
            "btn-update btn-check", "", 2, "el('detail').textContent.indexOf('2') >= 0",
            "update-available"},
           {"#btn-update", {}, "300", "patch.downloading", "", "btn-cancel", nullptr, 0,
            "!el('progress').hidden"},
           {"Patching.OnDownloadStart", {}, "", "patch.downloading", nullptr, "btn-cancel"},
           // A resumed download checks what it has, then connects; the first payload ends
           // both, and the status line says neither beside the moving bar.
           {"Downloader.OnChecking", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['notice.checking']"},
           {"Downloader.OnProgress", {"0", "0", "104857600", "0", "0", "0"}, "", nullptr, nullptr,
            nullptr, nullptr, -1, "el('status').textContent === table['notice.checking']"},
           {"Downloader.OnConnecting", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['notice.connecting']"},
           {"Downloader.OnProgress", {"42", "44040192", "104857600", "1048576", "0", "0"}, "",
            "patch.downloading", nullptr, "btn-cancel", nullptr, -1,
            "el('status').textContent === '' && "
            "el('progress-percent').textContent === '42%' && "
            "el('progress-bytes').textContent.indexOf('42' + table['unit.decimal'] + '0 ') === 0 && "
            "el('progress-bytes').textContent.indexOf('100' + table['unit.decimal'] + '0 ') > 0 && "
            "el('progress-speed').textContent.indexOf('1' + table['unit.decimal'] + '0 ') === 0 && "
            "el('progress-left').textContent.indexOf('58') >= 0 && el('bar-fill').style.width === '42%'"},
           {"Downloader.OnPeersInfo",
            {"10.0.0.1:6881", "100", "2048", "0", "0", "10.0.0.2:6881", "50", "1024", "0", "0"},
            "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('progress-sources').textContent.indexOf('2') === 0", "downloading"},
           // Speed and time left follow a smoothed rate: 1 MiB/s smoothed towards 3 MiB/s is
           // 1.6 MiB/s, and 56 MiB at that is 35 s, not the 19 s of the last rate alone.
           {"Downloader.OnProgress", {"44", "46137344", "104857600", "3145728", "0", "0"}, "",
            "patch.downloading", nullptr, "btn-cancel", nullptr, -1,
            "el('progress-left').textContent.indexOf('35') >= 0 && "
            "el('progress-speed').textContent.indexOf('1' + table['unit.decimal'] + '6 ') === 0"},
           // A report without a rate that brought bytes is no stall: the speed stays known.
           {"Downloader.OnProgress", {"44", "46661632", "104857600", "0", "0", "0"}, "",
            "patch.downloading", nullptr, "btn-cancel", nullptr, -1,
            "el('progress-speed').textContent !== table['progress.speedUnknown'] && "
            "el('progress-left').textContent !== table['progress.leftUnknown']"},
           // Some seconds without a byte: speed and time left are unknown, not frozen.
           {"=Progress.Now = function () { return Date.now() + 6000; }; Progress.Tick()", {}, "",
            "patch.downloading", nullptr, "btn-cancel", nullptr, -1,
            "el('progress-speed').textContent === table['progress.speedUnknown'] && "
            "el('progress-left').textContent === table['progress.leftUnknown']"},
           // The sources are gone: the notice stands beside no sources, and the screen keeps
           // its one Cancel.
           {"Downloader.OnPeersLost", {}, "", "patch.downloading", nullptr, "btn-cancel", nullptr,
            -1,
            "!el('notice').hidden && el('notice-text').textContent === table['notice.stalled'] && "
            "el('progress-sources').textContent === table['progress.noSources'] && "
            "document.querySelectorAll('button').length === "
            "document.querySelectorAll('button:not(#btn-cancel)').length + 1",
            "stalled"},
           // A report with new bytes ends the stall.
           {"=Progress.Now = Date.now", {}, ""},
           {"Downloader.OnProgress", {"45", "47185920", "104857600", "1048576", "0", "0"}, "",
            "patch.downloading", nullptr, "btn-cancel", nullptr, -1,
            "el('notice').hidden && el('progress-left').textContent !== table['progress.leftUnknown']"},
           {"#btn-cancel", {}, "0", "stopped.headline", "stopped.detail",
            "btn-check btn-full-check", nullptr, -1, "el('notice').hidden", "stopped"},
           {"#btn-check", {}, "80", "initial.checking", nullptr, "btn-cancel"},
           {"Patching.OnDownloadComplete", {}, "", "patch.downloaded", "patch.downloadedDetail",
            "btn-install", nullptr, -1, nullptr, "update-downloaded"},
           {"#btn-install", {}, "3000", "patch.installing", "patch.installingDetail", ""},
           {"Downloader.OnChecking", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['notice.checking']"},
           {"Patching.OnDownloadCompleteTimeout", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('notice-text').textContent === table['notice.finishing']"},
           {"Patching.OnTorrentError", {}, "", "patch.torrentError", "patch.torrentErrorDetail",
            "btn-check", ""},
           {"Downloader.OnUncorrectableError", {}, "", "download.failed", "download.failedDetail",
            "btn-check"},
           // With its cause and file: a folder where the file goes.
           {"Downloader.OnUncorrectableError", {"21", "/game/Patches/p/game.version"}, "",
            "download.failed", "download.fileFailed", "btn-check", nullptr, 1,
            "el('detail').textContent.indexOf(table['syserr.21']) === 0 && "
            "el('items').textContent === '/game/Patches/p/game.version'",
            "file-failed"},
           // The cause as the C library's English text: the player reads it in the page's
           // language.
           {"Downloader.OnUncorrectableError", {"No space left on device", "data/a.pak"}, "",
            "download.failed", "download.fileFailed", "btn-check", nullptr, 1,
            "el('detail').textContent.indexOf(table['syserr.28']) === 0"},
           {"Launcher.OnDiskSpaceError", {}, "", "disk.full", "disk.fullDetail", "btn-check",
            nullptr, -1, nullptr, "disk-full"},
           {"Launcher.OnAccessRightsError", {}, "", "access.denied", "access.deniedDetail",
            "btn-attributes btn-check"},
           // The update on the server changed under the download: one click asks the server
           // again, and its answer goes on into the download.
           {"Patching.OnSourceChanged", {}, "", "download.changed", "download.changedDetail",
            "btn-ask-again btn-check", nullptr, -1, nullptr, "source-changed"},
           {"#btn-ask-again", {}, "30", "patch.asking", nullptr, "btn-cancel"},
           {"Patching.OnAnswer", {"true", "1.4.0"}, "300", "patch.downloading", nullptr,
            "btn-cancel", nullptr, -1, "!el('progress').hidden"},
           // Only once: a later answer is offered as ever.
           {"Patching.OnAnswer", {"true", "1.4.0"}, "", "patch.available", nullptr,
            "btn-update btn-check"},
       }},
      {"update errors",
       {
           // The installed version stands under every headline, however many lines that takes.
           {"Patching.OnRequest", {"1.2.0"}, ""},
           {"Patching.OnServerError", {"-2"}, "", "patch.serverError", "patch.serverErrorDetail",
            "btn-check", "-2", -1, nullptr, "server-error"},
           {"Patching.OnLogicError", {"-3"}, "", "patch.logicError", "patch.logicErrorDetail",
            "btn-check", "-3"},
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate", "", "btn-play btn-check", "",
            -1, nullptr, "ready"},
           {"Patching.OnResponse", {"true"}, "", "patch.upToDate", "patch.futureKnown",
            "btn-play btn-check"},
           {"Patching.OnUpdateLauncher", {}, "", "patch.launcherNeeded",
            "patch.launcherNeededDetail", "btn-launcher-update"},
           {"#btn-launcher-update", {}, "2700", "fetch.torrent", "fetch.torrentDetail",
            "btn-cancel"},
           {"LauncherDownload.OnStartTorrentDownload", {}, "", "fetch.torrent"},
           {"LauncherDownload.OnFinishTorrentDownload", {}, "2701", "fetch.files", "",
            "btn-cancel", nullptr, -1, "!el('progress').hidden"},
           {"LauncherDownload.OnStartFilesDownload", {}, "", "fetch.files"},
           {"LauncherDownload.OnDownloadCompleteTimeout", {}, "", "fetch.files", nullptr, nullptr,
            nullptr, -1, "el('notice-text').textContent === table['notice.finishing']"},
           {"LauncherDownload.OnFinishFilesDownload", {}, "2702@1", "fetch.ready",
            "self.starting", ""},
           {"LauncherDownload.OnServerError", {"-2"}, "", "fetch.failed", "fetch.serverError",
            "btn-launcher-update btn-check", "-2"},
           {"LauncherDownload.OnLogicError", {"404"}, "", "fetch.failed", "fetch.logicError",
            "btn-launcher-update btn-check", "404"},
           {"LauncherDownload.OnTorrentError", {}, "", "fetch.failed", "fetch.torrentError",
            "btn-launcher-update btn-check", ""},
           // Asking again is fetching the launcher's torrent again.
           {"LauncherDownload.OnSourceChanged", {}, "", "download.changed",
            "download.changedDetail", "btn-ask-again btn-check"},
           {"#btn-ask-again", {}, "2700", "fetch.torrent", "fetch.torrentDetail", "btn-cancel"},
       }},
      {"launcher self-update",
       {
           {"LauncherUpdate.OnDeleteTempDir", {}, "", "start.headline", nullptr, nullptr, nullptr,
            -1, "el('status').textContent === table['start.removeTemp']"},
           // The removal is over once the step goes on: its line goes.
           {"LauncherUpdate.OnNoNeedUpdate", {}, "1010", "start.headline", "start.override", "",
            nullptr, -1, "el('status').textContent === ''"},
           {"LauncherUpdate.OnNeedUpdate", {}, "", "self.installing", "", ""},
           // The installed launcher is started with "/droptemp", never this temporary copy.
           {"LauncherUpdate.OnUpdated", {}, "1004", "self.updated", "self.starting", "", nullptr,
            -1, nullptr, "self-updated"},
           {"LauncherUpdate.OnNotUpdated", {}, "", "self.notUpdated", "self.notUpdatedDetail",
            "btn-launcher-retry btn-launcher-update btn-exit"},
           {"#btn-launcher-retry", {}, "25", "self.installing", nullptr, ""},
           {"LauncherUpdate.OnLockedFiles", {"bin/Launcher.exe", "bin/libgame.so"}, "",
            "self.locked", "self.lockedDetail", "btn-launcher-retry btn-exit", nullptr, 2, nullptr,
            "self-locked"},
           {"#btn-exit", {}, "1002"},
       }},
      {"check and repair",
       {
           {"InitialCheck.OnCheckRequest", {}, "", "initial.interrupted", "", "btn-cancel"},
           // The update handed to the patch program did not get installed.
           {"InitialCheck.OnInstallFailed",
            {"1.0.0.2", "can't create a temporary file in /game/data: Permission denied"}, "",
            "install.failed", "install.failedReason", "btn-check btn-attributes", nullptr, 1,
            "el('items').textContent.indexOf('/game/data: Permission denied') > 0 && "
            "el('headline').textContent.indexOf('1.0.0.2') > 0",
            "install-failed"},
           {"InitialCheck.OnInstallFailed", {"1.0.0.2", ""}, "", "install.failed",
            "install.failedDetail", "btn-check btn-attributes", nullptr, 0},
           {"InitialCheck.OnNeedRepair", {"repair"}, "", "initial.needRepair",
            "initial.repairUnfinished", "btn-full-check"},
           {"InitialCheck.OnNeedRepair", {}, "", "initial.needRepair", "initial.needRepairDetail",
            "btn-full-check"},
           {"#btn-full-check", {}, "50", "full.checking", "", "btn-cancel", nullptr, -1,
            "!el('progress').hidden"},
           {"FullCheck.OnStart", {}, "", "full.checking"},
           {"FullCheck.OnProgress", {"37"}, "", "full.checking", nullptr, nullptr, nullptr, -1,
            "el('progress-percent').textContent === '37%' && el('progress-bytes').textContent === ''",
            "full-check"},
           // The check could not start.
           {"FullCheck.OnFail", {}, "", "full.failed", "full.failedDetail",
            "btn-full-check btn-check"},
           {"FullCheck.OnFailGameVersion", {}, "", "full.noVersion", "full.noVersionDetail",
            "btn-restore", nullptr, -1, nullptr, "no-version"},
           {"#btn-restore", {}, "6", "repair.restoring", nullptr, "btn-cancel"},
           // Only the version file came back: every file is checked against it.
           {"Repair.OnGameVersionRepaired", {}, "50", "repair.restored", "full.checkingRestored",
            "btn-cancel", nullptr, -1, "!el('progress').hidden"},
           // A program that only lacks its run bit (code 6) says so beside its path.
           {"FullCheck.OnComplete", {"data/a.pak", "10", "5", "0", "bin/OBgame.exe", "40", "6", "1"},
            "", "full.damaged", "full.damagedDetail", "btn-repair btn-check", nullptr, 2,
            "el('items').children[0].textContent === 'data/a.pak' && "
            "el('items').children[1].textContent === "
            "table['items.cannotRun'].replace('{path}', 'bin/OBgame.exe')",
            "cannot-run"},
           {"FullCheck.OnComplete", kDamaged, "", "full.damaged", "full.damagedDetail",
            "btn-repair btn-check", nullptr, 2, nullptr, "damaged"},
           {"#btn-repair", {}, "60", "repair.asking", nullptr, "btn-cancel"},
           {"Repair.OnRequest", {}, "", "repair.asking"},
           {"Repair.OnAnswer", {}, "600", "repair.downloading", nullptr, "btn-cancel", nullptr, -1,
            "!el('progress').hidden"},
           {"Repair.OnDownloadStart", {}, "", "repair.downloading"},
           {"Repair.OnDownloadComplete", {}, "6000", "repair.applying", nullptr, "btn-cancel"},
           {"Repair.OnApply", {}, "", "repair.applying"},
           {"Repair.OnProgress", {"50"}, "", "repair.applying", nullptr, nullptr, nullptr, -1,
            "el('progress-percent').textContent === '50%'", "repairing"},
           {"Repair.OnLockedFile", {"data/a.pak.new", "data/a.pak"}, "", "repair.locked",
            "repair.lockedDetail", "btn-retry-locked btn-skip-locked", nullptr, 1,
            "el('items').textContent === 'data/a.pak'", "locked"},
           {"#btn-retry-locked", {}, "800", "repair.applying"},
           {"Repair.OnLockedFile", {"data/a.pak.new", "data/a.pak"}, "", "repair.locked"},
           {"#btn-skip-locked", {}, "8000", "repair.applying"},
           {"Repair.OnFail", {"2", "data/a.pak", "10", "1", "0"}, "", "repair.failed",
            "repair.failedStopped", "btn-full-check", "2", 1, nullptr, "repair-failed"},
           {"Repair.OnFail", {"1"}, "", "repair.failed", "repair.failedDisk", "btn-full-check",
            "1", 0},
           // The full image lacks a file: it is missing from the download, not in use.
           {"Repair.OnFail", {"3", "data/c.pak", "10", "5", "0"}, "", "repair.failed",
            "repair.failedMissing", "btn-full-check", "3", 1,
            "el('items').textContent === 'data/c.pak' && "
            "el('detail').textContent === table['repair.failedMissing'][0]",
            "repair-missing"},
           // A file still damaged: the repair failed, and the page says so with the file.
           {"Repair.OnSuccess", {"data/a.pak", "10", "5", "0", "data/b.pak", "10", "0", "1"}, "",
            "repair.failed", "repair.failedFiles", "btn-full-check", "", 1,
            "el('items').textContent === 'data/a.pak'"},
           {"Repair.OnSuccess", {"data/a.pak", "10", "0", "0"}, "", "repair.done", "",
            "btn-play btn-check", nullptr, 0, nullptr, "repaired"},
       }},
      {"check results",
       {
           {"FullCheck.OnSuccess", {}, "", "full.ok", "", "btn-play btn-check"},
           {"FullCheck.OnSystemCrash", {"bin/Launcher.exe", "1", "1", "0"}, "",
            "full.systemCrash", "full.systemCrashDetail", "btn-launcher-update", nullptr, 1},
           {"Repair.OnLauncherRepair", {}, "", "repair.launcher", "repair.launcherDetail",
            "btn-launcher-update"},
           {"Repair.OnServerError", {"-2"}, "", "repair.serverError", "repair.serverErrorDetail",
            "btn-check", "-2"},
           {"Repair.OnLogicError", {"-3"}, "", "repair.logicError", "repair.logicErrorDetail",
            "btn-check", "-3"},
           {"Repair.OnSaveError", {}, "", "repair.saveError", "repair.saveErrorDetail",
            "btn-attributes btn-full-check"},
           {"Repair.OnError", {}, "", "repair.error", "repair.errorDetail", "btn-check"},
           // Asking again is asking for the repair again; its answer goes on into the download.
           {"Repair.OnSourceChanged", {}, "", "download.changed", "download.changedDetail",
            "btn-ask-again btn-full-check", nullptr, -1, nullptr, "repair-changed"},
           {"#btn-ask-again", {}, "60", "repair.asking", nullptr, "btn-cancel"},
           {"Repair.OnAnswer", {}, "600", "repair.downloading", nullptr, "btn-cancel"},
           {"Repair.OnServerError", {"-2"}, "", "repair.serverError", nullptr, "btn-full-check",
            "-2"},
           {"#btn-tool-quick-check", {}, "40", "quick.checking", "", "btn-cancel"},
           {"FastCheck.Run", {}, "", "quick.checking"},
           {"FastCheck.OnFail", {}, "", "quick.failed", "quick.failedDetail", "btn-full-check"},
           {"FastCheck.OnSuccess", {}, "", "quick.ok", "", "btn-play btn-check"},
           {"#btn-tool-full-check", {}, "50", "full.checking", "", "btn-cancel"},
           {"#btn-cancel", {}, "0", "stopped.headline"},
           // The update step's own checks bring the update step back first.
           {"!#btn-attributes", {}, ""},
           {"Launcher.OnAccessRightsError", {}, "", "access.denied", nullptr,
            "btn-attributes btn-check"},
           {"#btn-attributes", {}, "80", "initial.checking"},
           {"InitialCheck.OnReadyToUpdate", {}, "45@true", "attr.checking", nullptr, "btn-cancel"},
           {"CheckAttributes.OnStartChecking", {}, "", "attr.checking"},
           {"CheckAttributes.OnFailedChecking_ResetAttrError", {"data/a.pak", "data/b.pak"}, "",
            "attr.failed", "attr.failedDetail", "btn-attributes btn-check", nullptr, 2, nullptr,
            "attributes-failed"},
           {"CheckAttributes.OnFailedChecking_UnknownError", {}, "", "attr.unknown",
            "attr.unknownDetail", "btn-attributes btn-check", nullptr, 0},
           {"#btn-attributes", {}, "45@true", "attr.checking"},
           {"CheckAttributes.OnSuccessChecking", {}, "", "attr.ok", "", "btn-play btn-check"},
       }},
      {"game",
       {
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate"},
           {"#btn-play", {}, "70", "game.preparing", nullptr, "btn-cancel"},
           {"Game.OnEpayCheck", {"0"}, "770", "game.preparing"},
           {"Launcher.SetLogin", {"player1"}, "", "game.preparing", nullptr, nullptr, nullptr, -1,
            "el('login-name').value === 'player1'"},
           {"Game.OnReady", {"0"}, "", "game.ready", "game.readyDetail",
            "btn-start btn-future btn-full-install btn-back", nullptr, -1,
            "!el('login').hidden && document.activeElement === el('login-password') && "
            "el('btn-start').classList.contains('main')",
            "play"},
           {"#btn-start", {}, "", "game.ready", "login.missing"},
           {"=el('login-password').value = 'pa@ss:w'", {}, ""},
           {"#btn-start", {}, "9000@player1,700@player1<=>pa@ss:w", "game.starting", nullptr,
            "btn-cancel", nullptr, -1, "el('login-password').value === ''"},
           {"Game.OnPreRun", {}, "", "game.starting", "game.preRun", ""},
           {"Game.OnRun", {}, "", "game.running", "game.runningDetail",
            "btn-future btn-full-install btn-check", nullptr, -1, nullptr, "running"},
           {"Game.OnLvConnectFail", {}, "", "game.running", nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['game.lvConnectFail']"},
           {"Game.OnLvConnectionLost", {}, "", "game.running", nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['game.lvConnectionLost']"},
           {"Game.OnDownloading", {"0.500", "3"}, "", "game.running", nullptr, nullptr, nullptr,
            -1, "el('status').textContent.indexOf('0.500') > 0"},
           {"Game.OnDownloadingFinished", {}, "", "game.running", nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['game.downloadingFinished']"},
           {"Game.OnStartError", {"-200"}, "", "game.startError", "game.startErrorPlugin",
            "btn-play btn-full-check", "-200", -1, nullptr, "game-error"},
           {"Game.OnStartError", {"-1"}, "", "game.startError", "game.startErrorEnded",
            "btn-play btn-full-check", "-1"},
           {"Game.OnStartError", {"7"}, "", "game.startError", "game.startErrorDetail", nullptr,
            "7"},
           // An auth key from the command line: no login needed.
           {"Game.OnReady", {"8"}, "700@", "game.starting"},
       }},
      {"coming update and full game",
       {
           {"Game.OnRun", {}, "", "game.running"},
           {"#btn-future", {}, "31", "future.asking", nullptr, "btn-cancel"},
           {"Global.OnFutureUpdateState", {}, "", "future.asking", nullptr, "btn-cancel"},
           {"Patching.OnRequest", {"1.2.0"}, ""},
           {"Patching.OnAnswer", {"false", "1.3.0"}, "", "future.available",
            "future.availableDetail", "btn-future-download btn-back", nullptr, 1, nullptr,
            "future-available"},
           {"#btn-future-download", {}, "300", "future.downloading", nullptr, "btn-cancel"},
           // The coming update on the server changed: it is asked for again from the game step,
           // and the answer goes on into the download.
           {"Patching.OnSourceChanged", {}, "", "download.changed", "download.changedDetail",
            "btn-ask-again btn-back"},
           {"#btn-ask-again", {}, "31", "future.asking", nullptr, "btn-cancel"},
           {"Global.OnFutureUpdateState", {}, "", "future.asking"},
           {"Patching.OnAnswer", {"false", "1.3.1"}, "300", "future.downloading", nullptr,
            "btn-cancel", nullptr, -1, "!el('progress').hidden"},
           {"Patching.OnDownloadComplete", {}, "", "future.downloaded",
            "future.downloadedDetail", "btn-start btn-back"},
           {"Global.OnFutureUpdateState", {}, "", "future.asking"},
           {"Patching.OnServerError", {"-2"}, "", "patch.serverError", nullptr,
            "btn-future btn-back", "-2"},
           // Whichever part of a step fails, the buttons that lead on are the same.
           {"Downloader.OnUncorrectableError", {}, "", "download.failed", nullptr,
            "btn-future btn-back"},
           {"Global.OnFutureUpdateState", {}, "", "future.asking"},
           {"Patching.OnResponse", {"false"}, "", "game.ready", "future.none",
            "btn-start btn-future btn-full-install btn-back"},
           {"#btn-full-install", {}, "4001", "game.fullRequest", nullptr, "btn-cancel"},
           {"Repair.OnRequest", {}, "", "game.fullRequest"},
           {"Repair.OnAnswer", {}, "600", "game.fullDownloading", nullptr, "btn-cancel", nullptr,
            -1, "!el('progress').hidden"},
           // The full game on the server changed: asking again is asking for the full game.
           {"Repair.OnSourceChanged", {}, "", "download.changed", "download.changedDetail",
            "btn-ask-again btn-back"},
           {"#btn-ask-again", {}, "4001", "game.fullRequest", nullptr, "btn-cancel"},
           {"Repair.OnAnswer", {}, "600", "game.fullDownloading", nullptr, "btn-cancel"},
           {"Launcher.OnDiskSpaceError", {}, "", "disk.full", nullptr, "btn-full-install btn-back"},
           {"App.SetDemoState", {"0"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('demo-badge').hidden"},
           {"Repair.OnDownloadComplete", {}, "", "game.fullDownloaded",
            "game.fullDownloadedDetail", "btn-full-finish btn-back", nullptr, -1, nullptr,
            "full-downloaded"},
           {"#btn-full-finish", {}, "4002", "game.fullInstalling", nullptr, ""},
           {"Game.FullInstallationFailed", {}, "", "game.fullFailed", "game.fullFailedDetail",
            "btn-full-finish btn-back"},
           // The full image lacks a file: no retry is offered.
           {"Game.FullInstallationFailed", {"missing", "data/gone.pak"}, "", "game.fullFailed",
            "game.fullMissing", "btn-back", nullptr, 1,
            "el('items').textContent === 'data/gone.pak'", "full-missing"},
           {"#btn-back", {}, "", "patch.upToDate", nullptr, "btn-play btn-check"},
           {"Game.ExitGame", {}, "", "game.fullInstalled", "", "btn-play btn-check"},
       }},
      {"portal client",
       {
           {"GlobalOverride.OnSuccess", {"1", "0"}, "80", "initial.checking"},
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate", "portal.offer",
            "btn-portal-run btn-play btn-portal-skip btn-check", nullptr, -1, nullptr, "portal"},
           {"#btn-portal-run", {}, "3700", "portal.starting", nullptr, "btn-cancel"},
           {"SysLVRun.OnStart", {}, "", "portal.starting"},
           {"SysLVRun.OnStartStateError", {"2"}, "", "portal.missing", "portal.missingDetail",
            "btn-portal-download btn-portal-skip"},
           {"#btn-portal-download", {}, "3701", "portal.downloading", nullptr, "btn-cancel"},
           {"SysLVDownload.OnStart", {}, "", "portal.downloading"},
           {"Downloader.OnProgress", {"10", "1048576", "10485760", "524288", "0", "0"}, "",
            "portal.downloading", nullptr, nullptr, nullptr, -1,
            "el('progress-percent').textContent === '10%'"},
           {"SysLVDownload.OnComplete", {}, "", "portal.downloaded", "portal.downloadedDetail",
            "btn-portal-install btn-portal-skip"},
           {"#btn-portal-install", {}, "3702", "portal.installing", "portal.installingDetail",
            "btn-cancel"},
           {"SysLVInstall.OnStart", {}, "", "portal.installing", "portal.installingDetail", ""},
           {"SysLVInstall.OnStartStateError", {"5"}, "", "portal.installerRunning", nullptr,
            "btn-portal-install btn-portal-skip", "5"},
           {"SysLVInstall.OnStartStateError", {"2"}, "", "portal.installerMissing", nullptr,
            "btn-portal-download btn-portal-skip", "2"},
           {"SysLVInstall.OnStartStateError", {"4"}, "", "portal.installFailed", nullptr,
            "btn-portal-install btn-portal-skip", "4"},
           {"SysLVInstall.OnReady", {}, "", "portal.installed", "portal.installedDetail",
            "btn-portal-run btn-portal-skip"},
           {"#btn-portal-run", {}, "3700", "portal.starting"},
           {"SysLVRun.OnReady", {}, "", "portal.ready", "portal.readyDetail", "btn-check"},
           {"SysLVRun.OnStartStateError", {"3"}, "", "portal.timeout", nullptr,
            "btn-portal-run btn-portal-skip", "3"},
           {"SysLVDownload.OnAbort", {}, "", "portal.aborted", "",
            "btn-portal-download btn-portal-skip"},
           {"SysLVDownload.OnServerError", {"-2"}, "", "portal.serverError", "portal.tryAgain",
            "btn-portal-download btn-portal-skip", "-2"},
           {"SysLVDownload.OnLogicError", {"500"}, "", "portal.logicError", "portal.tryAgain",
            nullptr, "500"},
           // The tools offer the portal client once the server switched it on.
           {"#btn-tools", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('btn-tool-portal').hidden"},
           {"#btn-tool-portal", {}, "3700", "portal.starting", nullptr, "btn-cancel", nullptr, -1,
            "el('tools').hidden"},
           {"SysLVRun.OnStartStateError", {"4"}, "", "portal.notStarted", nullptr,
            "btn-portal-run btn-portal-skip", "4"},
           {"#btn-portal-skip", {}, "3703@*", "patch.upToDate", "", "btn-play btn-check"},
       }},
      {"tools",
       {
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate"},
           {"#btn-tools", {}, "", "patch.upToDate", nullptr, nullptr, nullptr, -1,
            "!el('tools').hidden && el('tools').contains(document.activeElement) && "
            "el('btn-tool-portal').hidden",
            "tools"},
           {"#btn-tool-full-version", {}, "80", "initial.checking", nullptr, nullptr, nullptr, -1,
            "el('tools').hidden"},
           {"InitialCheck.OnReadyToUpdate", {}, "500", "fullVersion.checking", nullptr,
            "btn-cancel"},
           {"CheckFullVersion.OnStart", {}, "", "fullVersion.checking"},
           {"CheckFullVersion.OnComplete", {}, "", "fullVersion.failed",
            "fullVersion.failedDetail", "btn-full-check btn-check"},
           {"CheckFullVersion.OnSuccess", {}, "", "fullVersion.ok", "", "btn-play btn-check"},
           // A patch from a file: the program asks for the file itself; the page names the version
           // it shows, and comes back where it was when the player closes the file dialog.
           {"Patching.OnRequest", {"1.2.0"}, ""},
           {"#btn-tools", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('tools').querySelectorAll('input').length === 0"},
           {"#btn-tool-manual", {}, "3001@1.2.0", "patch.manual", nullptr, "btn-cancel"},
           {"Patching.OnManualCancel", {}, "", "fullVersion.ok", "", "btn-play btn-check"},
           {"#btn-tools", {}, ""},
           {"#btn-tool-manual", {}, "3001@1.2.0", "patch.manual"},
           {"Launcher.OnAccessRightsError", {}, "", "access.denied"},
           // The firewall tool: the page says what happened, never that it opens something.
           {"#btn-tools", {}, ""},
           {"#btn-tool-firewall", {}, "2000", "access.denied", nullptr, nullptr, nullptr, -1,
            "el('tools').hidden && el('status').textContent === ''"},
           {"Launcher.OnFirewallToolMissing", {}, "", "access.denied", nullptr, nullptr, nullptr,
            -1, "el('status').textContent === table['firewall.none']", "firewall-none"},
           {"#btn-tools", {}, ""},
           {"#btn-tool-firewall", {}, "2000"},
           {"Launcher.OnFirewallToolStarted", {}, "", "access.denied", nullptr, nullptr, nullptr,
            -1, "el('status').textContent === table['firewall.opened']"},
           // A system error's text comes in the C library's English: the player reads it in
           // the page's language.
           {"#btn-tools", {}, ""},
           {"#btn-tool-diag", {}, "3800"},
           {"Launcher.OnOBdiagRunError", {"No such file or directory"}, "", "access.denied",
            nullptr, nullptr, nullptr, -1,
            "el('notice-text').textContent === "
            "table['diag.failed'].replace('{text}', table['syserr.2'])",
            "diag-failed"},
           {"Launcher.OnOBdiagRunError", {"Something the page has no words for"}, "",
            "access.denied", nullptr, nullptr, nullptr, -1,
            "el('notice-text').textContent === "
            "table['diag.failed'].replace('{text}', table['syserr.other'])"},
           // A fault in the page's own script: a plain sentence, never the script's words.
           {"=App.Handle('Probe', { Boom: function () { null.x = 1; } })", {}, ""},
           {"Probe.Boom", {}, "", "access.denied", nullptr, nullptr, nullptr, -1,
            "el('status').textContent === table['error.page']"},
           // The dialog's own Close closes it, and nothing reaches the program.
           {"#btn-tools", {}, ""},
           {"#btn-tools-close", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('tools').hidden && document.activeElement === el('btn-tools')", nullptr, false,
            true},
           {"#btn-tools", {}, ""},
           // The update step stands in the top slot: the permission check goes at once.
           {"#btn-tool-attributes", {}, "45@true", "attr.checking", nullptr, "btn-cancel", nullptr,
            -1, "el('tools').hidden"},
           {"#btn-cancel", {}, "0", "stopped.headline"},
           {"#btn-tools", {}, ""},
           {"#btn-tool-restart", {}, "26"},
           {"#btn-tool-exit", {}, "1002"},
           // Escape closes the dialog and gives nothing to the program.
           {"=document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))", {}, "",
            nullptr, nullptr, nullptr, nullptr, -1, "el('tools').hidden"},
           {"App.OnCancel", {}, ""},
           {"!#btn-exit", {}, ""},
           {"#btn-minimize", {}, "2001"},
           {"#btn-close", {}, "1002"},
       }},
      {"keyboard",
       {
           // A busy screen has no focus of its own: Tab reaches its actions before the
           // caption's buttons.
           {"InitialCheck.OnCheckRequest", {}, "", "initial.interrupted", nullptr, "btn-cancel"},
           {"key:Tab", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "document.activeElement === el('btn-cancel')"},
           // The screen's first choice has the focus; Tab goes on, Enter takes it.
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate", nullptr, "btn-play btn-check",
            nullptr, -1, "document.activeElement === el('btn-play')"},
           {"key:Tab", {}, "", "patch.upToDate", nullptr, nullptr, nullptr, -1,
            "document.activeElement === el('btn-check')"},
           {"key:Return", {}, "80", "initial.checking"},
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate"},
           {"key:Return", {}, "70", "game.preparing"},
           {"Game.OnReady", {"0"}, "", "game.ready", nullptr, nullptr, nullptr, -1,
            "document.activeElement === el('login-name')"},
           // Typed into the form; Enter in the password field starts the game.
           {"key:p", {}, ""},
           {"key:Tab", {}, ""},
           {"key:w", {}, ""},
           {"key:Return", {}, "9000@p,700@p<=>w", "game.starting"},
           {"Game.OnStartError", {"-1"}, "", "game.startError"},
           // Escape closes a dialog; the tool bar is reached with Tab from the screen.
           {"#btn-settings", {}, "20@false", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('settings').hidden"},
           {"key:Escape", {}, "", "game.startError", nullptr, nullptr, nullptr, -1,
            "el('settings').hidden && document.activeElement === el('btn-settings')"},
           {"key:Shift+Tab", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "document.activeElement === el('btn-tools')"},
           {"key:Return", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('tools').hidden && document.activeElement === el('btn-tool-attributes')"},
           {"key:Escape", {}, "", nullptr, nullptr, nullptr, nullptr, -1, "el('tools').hidden"},
           // A browser's reload key does nothing to the page.
           {"key:F5", {}, "", "game.startError"},
       }},
      {"settings and language",
       {
           // The settings can be changed while a step runs (the reserve counts at once).
           {"#btn-settings", {}, "20@false", "start.headline", nullptr, nullptr, nullptr, -1,
            "!el('settings').hidden && el('btn-settings-save').disabled"},
           {"Prefs.OnLoad", Prefs(), ""},
           {"App.SetDownloadFullState", {"1"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('set-full-background').checked"},
           // Nothing goes to the program before Save; Cancel shows the settings as they were.
           {"=el('set-limit').click(); el('set-limit-rate').value = '150'; el('set-mute').click(); "
            "el('set-full-background').click()",
            {}, ""},
           {"#btn-settings-cancel", {}, "", "start.headline", nullptr, nullptr, nullptr, -1,
            "el('settings').hidden && !el('set-limit').checked && el('set-limit-rate').disabled && "
            "!el('set-mute').checked && el('set-full-background').checked"},
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate"},
           {"#btn-settings", {}, "20@false", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('settings').hidden && el('btn-settings-save').disabled && "
            "!el('set-limit').checked && el('set-full-background').checked"},
           {"Prefs.OnLoad", Prefs(), "", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('btn-settings-save').disabled && el('set-resolution').value === '1' && "
            "el('set-resolution').options.length === 2"},
           {"App.SetDownloadFullState", {"1"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('set-full-background').checked"},
           {"App.SetDemoState", {"1"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('demo-badge').hidden && el('demo-badge').textContent === table['app.demo']"},
           {"=el('set-limit').click(); el('set-limit-rate').value = '150'; el('set-mute').click(); "
            "el('set-full-background').click()",
            {}, "", nullptr, nullptr, nullptr, nullptr, -1, nullptr, "settings"},
           {"#btn-settings-save", {}, "5000@0,202@1:1:0:6:1:1000:1:0:0:20:100,12@true:150"},
           // A save that failed: the dialog stays for another try, and says why in the page's
           // language, inside the dialog where the player looks.
           {"Prefs.OnError", {"can't write file: ../Personal/Global.cfg: No space left on device"},
            "", nullptr, nullptr, nullptr, nullptr, -1,
            "!el('settings').hidden && !el('btn-settings-save').disabled && "
            "el('settings').contains(el('settings-error')) && !el('settings-error').hidden && "
            "el('settings-error').textContent === "
            "table['settings.saveFailed'].replace('{cause}', table['syserr.28'])",
            "settings-failed"},
           {"Prefs.OnApply", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('settings').hidden && el('status').textContent === table['settings.saved']"},
           // The status line belongs to its screen: the next screen does not carry it.
           {"Patching.OnResponse", {"true"}, "", "patch.upToDate", "patch.futureKnown", nullptr,
            nullptr, -1, "el('status').textContent === ''"},
           {"#btn-settings", {}, "20@false"},
           {"Prefs.OnError", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('btn-settings-save').disabled && "
            "el('settings-error').textContent === table['settings.noModes']"},
           {"Prefs.OnLoad", Prefs(), ""},
           {"#btn-settings-reset", {}, "201"},
           {"Prefs.OnReset", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('settings').hidden && el('status').textContent === table['settings.wasReset']"},
           {"#btn-settings", {}, "20@false"},
           {"Prefs.OnLoad", {"1"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('settings-error').textContent === table['settings.unreadable']"},
           {"#btn-settings-cancel", {}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "el('settings').hidden"},
           {"Launcher.OnFrameLoad", {"news"}, ""},
           {"OnWindowActiveStateChanged", {"0", "0"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "document.body.classList.contains('inactive')"},
           {"OnWindowActiveStateChanged", {"1", "0"}, "", nullptr, nullptr, nullptr, nullptr, -1,
            "!document.body.classList.contains('inactive')"},
           {"Locale.SetMainSite", {"https://ombrel.example/news"}, "", nullptr, nullptr, nullptr,
            nullptr, -1,
            "!el('site-link').hidden && "
            "el('site-link').getAttribute('href') === 'OPEN_HREF:https://ombrel.example/news'"},
           {"Locale.SetMainSite", {"javascript:alert(1)"}, "", nullptr, nullptr, nullptr, nullptr,
            -1, "el('site-link').hidden"},
           {"Patching.OnResponse", {"false"}, "", "patch.upToDate"},
           {"#btn-lang-other", {}, "100@other"},
           {"Locale.OnLoad", {"other"}, "", "patch.upToDate", "", "btn-play btn-check", nullptr,
            -1,
            "el('btn-tool-quick-check').textContent === table['tool.quickCheck'] && "
            "el('btn-lang-' + document.documentElement.lang).getAttribute('aria-pressed') === 'true'",
            nullptr, true, true},
       }},
      {"long answers",
       {
           // A check that finds every file of a 250,000-file game damaged: the list reaches the
           // page whole, the screen offers the repair, and the list is drawn in pieces.
           {"FullCheck.OnComplete", {"files:250000"}, "", "full.damaged", "full.damagedDetail",
            "btn-repair btn-check", nullptr, 201,
            "el('detail').textContent.replace(/\\D/g, '') === '250000' && "
            "el('items').lastChild.textContent.indexOf('249') >= 0",
            "long-list"},
           {"=el('items').focus(); el('items').scrollTop = el('items').scrollHeight; "
            "el('items').dispatchEvent(new Event('scroll'))",
            {}, "", "full.damaged", nullptr, nullptr, nullptr, 401,
            "document.activeElement === el('items')", nullptr, false, true},
       }},
      {"a stall across a language switch",
       {
           {"Patching.OnAnswer", {"true", "1.3.0"}, "", "patch.available"},
           {"#btn-update", {}, "300", "patch.downloading"},
           {"Downloader.OnPeersLost", {}, "", "patch.downloading", nullptr, "btn-cancel", nullptr,
            -1, "!el('notice').hidden"},
           {"#btn-lang-other", {}, "100@other"},
           {"Locale.OnLoad", {"other"}, "", "patch.downloading", nullptr, "btn-cancel", nullptr,
            -1,
            "!el('notice').hidden && el('notice-text').textContent === table['notice.stalled']",
            nullptr, true},
       }},
  };
}
// clang-format on

// The main window as the program opens it, and as small as it lets the player make it.
struct WindowSize {
  int width;
  int height;
  const char* prefix;  // of the screenshots' names
};
constexpr WindowSize kDefaultWindow{748, 589, ""};
constexpr WindowSize kSmallestWindow{640, 440, "smallest-"};
// A maximised window on the test's screen.
constexpr WindowSize kLargeWindow{1280, 1000, "large-"};

class PagesGui : public LauncherUiFixture {
 protected:
  void TearDown() override {
    SetTextScale(1.0);
    LauncherUiFixture::TearDown();
  }
  // The desktop's text scale, as Xft.dpi gives it; the engine and the window follow it.
  static void SetTextScale(double scale) {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", int(96 * 1024 * scale), nullptr);
  }
  void RunEveryScenario(const WindowSize& size, const std::string& prefix = "");
  // Enter in every field of the page's forms, with the real key: the page stays.
  void PressEnterInEveryField(PageHost& host, const std::string& language);
};

TEST_F(PagesGui, EveryCallbackAndEveryButtonInBothLanguages) { RunEveryScenario(kDefaultWindow); }

TEST_F(PagesGui, EveryScreenFitsTheSmallestWindow) { RunEveryScenario(kSmallestWindow); }

// Large text: at 1.5 the smallest window the player can make still holds every screen, and at 2
// the window as the program opens it does (the screenshots show both).
TEST_F(PagesGui, EveryScreenFitsTheSmallestWindowAtTextScale1_5) {
  SetTextScale(1.5);
  RunEveryScenario(kSmallestWindow, "text1.5-");
}

TEST_F(PagesGui, EveryScreenFitsAtTextScale2) {
  SetTextScale(2.0);
  RunEveryScenario(kDefaultWindow, "text2-");
}

TEST_F(PagesGui, LinesStayReadableInAMaximisedWindow) { RunEveryScenario(kLargeWindow); }

void PagesGui::PressEnterInEveryField(PageHost& host, const std::string& language) {
  SCOPED_TRACE(language + ": Enter in every field");
  ASSERT_TRUE(host.Reload(language));
  // Every field of the page's forms, those on the screen first, then the dialogs'.
  std::string fields =
      CallPage(host.View(),
               "const all = Array.prototype.slice.call(document.querySelectorAll('form input, form "
               "select'));"
               "const inDialog = function (n) { return !!n.closest('.dialog'); };"
               "return all.filter(function (n) { return !inDialog(n); }).concat("
               "all.filter(inDialog)).map(function (n) { return n.id; }).join(' ');",
               {});
  ASSERT_NE(fields, "");
  // The forms as a player meets them: the play screen's login, the settings over it.
  host.Play("Game.OnReady", {"0"});
  bool settingsOpen = false;
  const int handshakes = host.handshakes;
  for (size_t at = 0; at < fields.size();) {
    size_t end = fields.find(' ', at);
    if (end == std::string::npos) end = fields.size();
    const std::string id = fields.substr(at, end - at);
    at = end + 1;
    SCOPED_TRACE("#" + id);
    if (!settingsOpen &&
        CallPage(host.View(), "return document.getElementById(id).closest('.dialog') ? 'yes' : '';",
                 {{"id", id}}) == "yes") {
      EXPECT_EQ(CallPage(host.View(), kClickScript, {{"id", "btn-settings"}}), "");
      host.Play("Prefs.OnLoad", Prefs());
      CallPage(host.View(), "document.getElementById('set-limit').click(); return '';", {});
      settingsOpen = true;
    }
    EXPECT_EQ(CallPage(host.View(),
                       "const node = document.getElementById(id);"
                       "node.focus();"
                       "return document.activeElement === node ? '' : 'the field took no focus';",
                       {{"id", id}}),
              "");
    // The page notes the key when it arrives, before its own handlers.
    CallPage(host.View(),
             "window.enterSeen = '';"
             "if (!window.enterWatch) {"
             "  window.enterWatch = true;"
             "  window.addEventListener('keydown', function (event) {"
             "    if (event.key === 'Enter') window.enterSeen = event.target.id;"
             "  }, true);"
             "}"
             "return '';",
             {});
    std::string warnings = TestSupport::CaptureWarnings([&] {
      PressKey(host, GDK_KEY_Return);
      // The key goes through the engine's own input queue; what it starts (a submission's
      // navigation) is asked of the window within the next turn of the page's event loop, and
      // before the answer of a call made after that turn.
      EXPECT_TRUE(WaitFor([&] {
        return CallPage(host.View(), "return window.enterSeen;", {}) == id;
      })) << "the page never saw Enter in #"
          << id;
      CallPage(host.View(), "await new Promise(function (r) { setTimeout(r, 0); }); return '';",
               {});
    });
    EXPECT_EQ(warnings.find("navigation away from the page"), std::string::npos)
        << "Enter in #" << id << " tried to take the window away from its page: " << warnings;
    EXPECT_TRUE(host.GetHtmlCtrl().ShowsOwnPage()) << "Enter in #" << id << " left the page";
    EXPECT_EQ(host.handshakes, handshakes) << "Enter in #" << id << " loaded the page anew";
  }
}

void PagesGui::RunEveryScenario(const WindowSize& size, const std::string& prefix) {
  const std::string artifacts = ArtifactFolder();
  const std::vector<Scenario> scenarios = Scenarios();
  // Every button of the page is clicked by some step, in one language or the other.
  std::set<std::string> clicked;
  std::string buttons;
  for (const char* language : {"en", "ru"}) {
    const std::string lang = language;
    const std::string other = lang == "en" ? "ru" : "en";
    PageHost host(size.width, size.height);
    std::set<std::string> shotScreens;
    host.scenario = [&](PageHost& h) {
      // Both tables name the same keys.
      EXPECT_EQ(CallPage(h.View(),
                         "const a = Object.keys(Texts.tables.en).sort().join(',');"
                         "const b = Object.keys(Texts.tables.ru).sort().join(',');"
                         "return a === b ? '' : 'the tables differ';",
                         {}),
                "");
      for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(lang + ": " + scenario.name);
        if (!h.Reload(lang)) {
          ADD_FAILURE() << "the page did not start again";
          break;
        }
        std::string shown = lang;
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
          const Step& step = scenario.steps[i];
          SCOPED_TRACE("step " + std::to_string(i + 1) + " " + step.action);
          size_t mark = h.commands.size();
          std::string action = step.action;
          std::vector<std::string> args = step.args;
          for (std::string& arg : args) {
            if (arg == "other") arg = other;
          }
          if (action.rfind("#btn-lang-other", 0) == 0) action = "#btn-lang-" + other;
          if (args.size() == 1 && args[0].rfind("files:", 0) == 0) {
            // Four strings per file: path, size, checker code, index.
            const int count = std::stoi(args[0].substr(6));
            args.clear();
            for (int f = 0; f < count; ++f) {
              for (const std::string& value :
                   {"data/pack" + std::to_string(f / 1000) + "/file" + std::to_string(f) + ".pak",
                    std::string("4096"), std::string("2"), std::to_string(f)})
                args.push_back(value);
            }
          }
          if (action[0] == '#') {
            EXPECT_EQ(CallPage(h.View(), kClickScript, {{"id", action.substr(1)}}), "");
            clicked.insert(action.substr(1));
          } else if (action.rfind("!#", 0) == 0) {
            // The screen does not offer this button.
            EXPECT_NE(CallPage(h.View(), kClickScript, {{"id", action.substr(2)}}), "");
          } else if (action.rfind("key:", 0) == 0) {
            std::string name = action.substr(4);
            GdkModifierType state = GdkModifierType(0);
            if (name == "Shift+Tab") {
              state = GDK_SHIFT_MASK;
              name = "ISO_Left_Tab";
            }
            guint keyval = gdk_keyval_from_name(name.c_str());
            ASSERT_NE(keyval, guint(GDK_KEY_VoidSymbol)) << name;
            PressKey(h, keyval, state);
          } else if (action[0] == '=') {
            EXPECT_EQ(CallPage(h.View(), kRunScript, {{"code", action.substr(1)}}), "");
          } else {
            h.Play(action, args);
          }
          if (step.otherLanguage) shown = other;
          std::string wanted = step.sent;
          if (wanted.find("@other") != std::string::npos)
            wanted.replace(wanted.find("@other") + 1, 5, other);
          std::string problems =
              CallPage(h.View(), kCheckScript.c_str(), {{"expect", Expectation(step, shown)}});
          // A key reaches the page through the engine's own input queue, which a script call
          // does not wait for: its effects are waited for, up to a deadline.
          if (action.rfind("key:", 0) == 0) {
            WaitFor(
                [&] {
                  if (!SentMatches(h.Sent(mark), wanted)) return false;
                  problems = CallPage(h.View(), kCheckScript.c_str(),
                                      {{"expect", Expectation(step, shown)}});
                  return problems.empty();
                },
                5000);
          }
          EXPECT_EQ(problems, "");
          EXPECT_TRUE(SentMatches(h.Sent(mark), wanted))
              << "sent [" << h.Sent(mark) << "], wanted [" << wanted << "]";
          if (step.shot) {
            std::string file =
                artifacts + "/" + prefix + size.prefix + lang + "-" + step.shot + ".png";
            EXPECT_TRUE(SaveSnapshot(h.View(), file)) << file;
          }
          // Every screen once, named by its headline's key.
          if (step.headline && shotScreens.insert(shown + step.headline).second) {
            std::string file = artifacts + "/" + prefix + size.prefix + shown + "-screen-" +
                               step.headline + ".png";
            EXPECT_TRUE(SaveSnapshot(h.View(), file)) << file;
          }
        }
      }
      PressEnterInEveryField(h, lang);
      buttons = CallPage(h.View(),
                         "return Array.prototype.map.call(document.querySelectorAll('button[id]'),"
                         " function (b) { return b.id; }).join(' ');",
                         {});
      h.EndDialog(CHtmlDialog::kIdOk);
    };
    guint guard = g_timeout_add_seconds(
        600,
        [](gpointer data) -> gboolean {
          ADD_FAILURE() << "the pages did not finish";
          static_cast<PageHost*>(data)->EndDialog(-2);
          return G_SOURCE_REMOVE;
        },
        &host);
    // The host's diagnostics stay on standard output, where the test's own failures go too.
    EXPECT_EQ(host.DoModal(), CHtmlDialog::kIdOk);
    g_source_remove(guard);
    // Every scenario's page was a new document that the host shook hands with again.
    EXPECT_EQ(host.handshakes, int(scenarios.size()) + 2);
  }
  std::string neverClicked;
  for (size_t at = 0; at < buttons.size();) {
    size_t end = buttons.find(' ', at);
    if (end == std::string::npos) end = buttons.size();
    const std::string id = buttons.substr(at, end - at);
    at = end + 1;
    if (!clicked.count(id)) neverClicked += " #" + id;
  }
  EXPECT_EQ(neverClicked, "") << "buttons no scenario clicks, so nothing shows they work";
}

// The firewall windows' pages, in both languages, as the program opens them and as small as it
// lets the player make them: the question and both answers fit, in the player's language.
TEST_F(PagesGui, FirewallPagesInBothLanguages) {
  const std::string artifacts = ArtifactFolder();
  const std::string layout = std::string(
                                 "await new Promise(function (r) { setTimeout(r, 0); });"
                                 "const problems = (function () {") +
                             kPageHelpers + kLayoutScript +
                             "})();"
                             "return document.documentElement.lang + '|' + problems.join('; ') +"
                             " '|' + document.body.innerText;";
  constexpr int kNarrowest = 480;
  constexpr int kLowest = 139;
  for (bool smallest : {false, true}) {
    for (const wchar_t* language : {L"en", L"ru"}) {
      for (const wchar_t* page : {kFirewallConsentPage, kFirewallPostPage}) {
        bool post = std::wstring(page).find(L"Post") != std::wstring::npos;
        SCOPED_TRACE(Narrow(language) + (post ? " post" : " consent") +
                     (smallest ? " in the smallest window" : ""));
        FirewallDlg dialog(page, language, L"");
        std::string answer;
        bool saved = false;
        std::string file = artifacts + "/" + (smallest ? "smallest-" : "") + Narrow(language) +
                           "-firewall" + (post ? "-post" : "") + ".png";
        bool stepDone = false;
        bool resized = false;
        std::function<bool()> step = [&] {
          if (!dialog.IsPageReady()) return false;
          if (smallest && !resized) {
            dialog.SetClientSize(kNarrowest, kLowest);
            resized = true;
          }
          if (smallest &&
              CallPage(dialog.GetHtmlCtrl().GetView(),
                       "return String(window.innerWidth) + 'x' + window.innerHeight;",
                       {}) != std::to_string(kNarrowest) + "x" + std::to_string(kLowest))
            return false;
          answer = CallPage(dialog.GetHtmlCtrl().GetView(), layout.c_str(), {});
          if (answer.compare(0, 3, Narrow(language) + "|") != 0) return false;
          saved = SaveSnapshot(dialog.GetHtmlCtrl().GetView(), file);
          dialog.EndDialog(CHtmlDialog::kIdCancel);
          stepDone = true;
          return true;
        };
        guint source = g_timeout_add(
            25,
            [](gpointer data) -> gboolean {
              return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE
                                                                    : G_SOURCE_CONTINUE;
            },
            &step);
        guint guard = g_timeout_add_seconds(
            60,
            [](gpointer data) -> gboolean {
              ADD_FAILURE() << "the firewall page did not settle";
              static_cast<FirewallDlg*>(data)->EndDialog(-2);
              return G_SOURCE_REMOVE;
            },
            &dialog);
        dialog.DoModal();
        g_source_remove(guard);
        if (!stepDone) g_source_remove(source);
        EXPECT_TRUE(saved) << file;
        size_t bar = answer.find('|', 3);
        ASSERT_NE(bar, std::string::npos) << answer;
        EXPECT_EQ(answer.substr(3, bar - 3), "") << "what a player would see wrong";
        // The texts are the language's own, filled in from its table.
        std::string text = answer.substr(bar + 1);
        bool russian = std::wstring(language) == L"ru";
        EXPECT_EQ(text.find("Allow") != std::string::npos || text.find("Quit") != std::string::npos,
                  !russian)
            << text;
        EXPECT_EQ(text.find("\xD0") != std::string::npos, russian) << text;
      }
    }
  }
}

}  // namespace
