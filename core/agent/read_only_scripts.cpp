#include "core/agent/read_only_press.h"

// The page scripts of the press and focus checks, each one text: `Facts::from` and `typing`
// read exactly the members they return.

namespace vesk::agent::AgentReadOnly {

// clang-format off
const std::string_view domFacts = R"js(function(hit) {
  const el = this, tag = String(el.localName || '').toUpperCase();
  // The type the browser gives it: a button whose type is missing or made up submits (Codex on bbcdc1e).
  const type = String(el.type || '').toLowerCase();
  const form = el.form || (el.closest && el.closest('form'));
  const submits = !!form && ((tag === 'BUTTON' && type === 'submit') || (tag === 'INPUT' && (type === 'submit' || type === 'image')));
  const methodOf = n => n && n.getAttribute && (n.getAttribute('data-turbo-method') || n.getAttribute('data-method'));
  const marked = el.closest && el.closest('[data-method],[data-turbo-method]');
  // A click on a label goes on to the control it names, which Vesk didn't check (Codex on c6ebb30): the label
  // around the element clicked, which may sit inside the control (Codex on 71eef1a).
  // Up through shadow roots and slots, as the click travels (Codex on d1e6ec5: an icon's shadow root hid the label).
  let label = null;
  for (let n = (hit && (hit.nodeType === 1 ? hit : hit.parentElement)) || el; n; n = n.assignedSlot || n.parentElement || (n.parentNode && n.parentNode.host) || null) {
    if (String(n.localName || '').toLowerCase() === 'label') { label = n; break; }  // XHTML keeps tag names lowercase (Codex on d1be112)
  }
  return { tag, submits, forwards: !!(label && label.control && label.control !== el),
    method: submits ? ((el.getAttribute('formmethod') || form.getAttribute('method') || 'get').trim().toLowerCase()) : null,
    dataMethod: (methodOf(marked) || '').toLowerCase(),
    href: (tag === 'A' || tag === 'AREA') ? (el.getAttribute('href') || '') : null,
    url: (tag === 'A' || tag === 'AREA') ? String(el.href || '') : null,
    ping: (tag === 'A' || tag === 'AREA') ? (el.getAttribute('ping') || '') : '' };
})js";

const std::string_view focusFacts = R"js((() => {
  let el = document.activeElement;
  for (;;) {
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    if (!el || !['IFRAME', 'FRAME'].includes(String(el.localName || '').toUpperCase())) break;
    // A frame from another site can't be seen into, so nothing goes to it but Tab and Escape.
    let inner = null;
    try { inner = el.contentDocument; } catch (e) {}
    if (!inner) return { tag: 'FRAME' };
    el = inner.activeElement;
    if (!el || el === inner.body || el === inner.documentElement) return { tag: 'BODY' };
  }
  if (!el || el === document.body || el === document.documentElement) return { tag: 'BODY' };
  const tag = String(el.localName || '').toUpperCase(), form = el.form || (el.closest && el.closest('form'));
  const attr = n => (el.getAttribute && el.getAttribute(n)) || '';
  // Enter submits through the form's first submit button, whose formmethod wins over the form's method. An image
  // button is one too, though form.elements leaves it out (Codex on 7e92f54), so any submit button that posts counts.
  // By the type the browser gives it: a button whose type is missing or made up submits (Codex on 7962559).
  const kind = e => String(e.type || '').toLowerCase();
  // By local name: XHTML keeps tag names lowercase and may prefix them (Codex on 99685db and 2d9039a).
  const tagOf = e => String(e.localName || '').toUpperCase();
  const submits = e => (tagOf(e) === 'BUTTON' && kind(e) === 'submit') || (tagOf(e) === 'INPUT' && (kind(e) === 'submit' || kind(e) === 'image'));
  const owner = form && form.ownerDocument, outside = form && form.id && owner ? Array.from(owner.querySelectorAll('[form]')).filter(e => e.getAttribute('form') === form.id) : [];
  const buttons = form ? [...Array.from(form.elements || []), ...Array.from(form.querySelectorAll('input')), ...outside].filter(submits) : [];
  const methods = form ? [form.getAttribute('method') || 'get', ...buttons.map(e => e.getAttribute('formmethod') || '')].map(m => m.trim().toLowerCase()).filter(m => m) : [];
  return { tag, type: attr('type').toLowerCase(), role: attr('role').toLowerCase(), editable: !!el.isContentEditable,
    label: [attr('aria-label'), attr('placeholder'), attr('name'), attr('id'), attr('title'), attr('enterkeyhint')].join(' ').toLowerCase(),
    method: form ? (methods.find(m => m !== 'get') || 'get') : null };
})())js";
// clang-format on

}  // namespace vesk::agent::AgentReadOnly
