// What a person typed in the forms of the Devices window's panels, carried
// across a drawing of the panels anew, with the field the keyboard was in.
// Each form is known by its `data-form` name.

// What the person typed and chose in each form of `edited` (the names of
// the forms still marked as edited).
export function typedFields(host, edited) {
  const typed = new Map();
  for (const name of edited) {
    const form = host.querySelector(`form[data-form="${CSS.escape(name)}"]`);
    if (!form) continue;
    typed.set(name, [...form.elements].filter((field) => field.name)
      .map((field) => ({ name: field.name, value: field.value, checked: field.checked, box: field.type === 'checkbox' || field.type === 'radio' })));
  }
  return typed;
}

// A form that is gone from the new drawing (its computer removed, say) has
// nothing left to keep, and lets the redraws happen again: it is taken out
// of `edited`.
export function restoreTyped(host, typed, edited) {
  for (const [name, fields] of typed) {
    const form = host.querySelector(`form[data-form="${CSS.escape(name)}"]`);
    if (!form) { edited.delete(name); continue; }
    for (const field of form.elements) {
      if (!field.name) continue;
      const box = field.type === 'checkbox' || field.type === 'radio';
      const kept = fields.find((entry) => entry.name === field.name && (!box || entry.value === field.value));
      if (!kept) continue;
      if (box) field.checked = kept.checked && !field.disabled;
      else if (field.tagName !== 'SELECT' || [...field.options].some((option) => option.value === kept.value)) field.value = kept.value;
    }
    // What follows a choice in the form follows the choice given back.
    form.dispatchEvent(new Event('change'));
  }
}

// The panels are drawn anew whenever the overview is read again, which the
// Compute module also does on its own, at any moment. A field the person (or
// a `#grant` request) put the focus in keeps it in the new drawing: its
// counterpart is found by its form, its name and, for a box among several of
// one name, its value; a button by its place and its words. Gives the step
// that puts the focus back, or null.
export function focusedField(host) {
  const active = document.activeElement;
  const form = active && host.contains(active) ? active.closest('form[data-form]') : null;
  if (!form) return null;
  const fields = (from) => [...from.elements];
  const at = fields(form).indexOf(active);
  const named = active.getAttribute('name');
  const valued = active.type === 'checkbox' || active.type === 'radio';
  return () => {
    const again = host.querySelector(`form[data-form="${CSS.escape(form.dataset.form)}"]`);
    if (!again) return;
    const match = named
      ? fields(again).find((field) => field.getAttribute('name') === named && (!valued || field.value === active.value))
      : fields(again).find((field, index) => index === at && field.tagName === active.tagName && field.textContent === active.textContent);
    match?.focus({ preventScroll: true });
  };
}
