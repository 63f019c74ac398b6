// The People view: the owner's contact list a page at a time, the people
// search box and a person's card built from the contact list's row. Its texts
// come in English and Russian: the owner's choice of the native language if
// the native side tells it, else the web view's language; the EN/RU buttons
// switch at once.
"use strict";
(() => {
  const native = window.velkNative;
  const $ = (id) => document.getElementById(id);
  const PAGE_SIZE = 20;

  const TEXTS = {
    en: {
      title: "People",
      searchPlaceholder: "Search people by name or what they said",
      search: "Search",
      clear: "Clear",
      name: "Name",
      tier: "Relation",
      direct: "Direct",
      group: "In groups",
      previous: "Previous",
      next: "Next",
      pick: "Choose a person to see their card.",
      range: (from, to, total) => `${from}–${to} of ${total}`,
      none: "No people yet. Import an export to see your people here.",
      noMatch: (text) => `Nobody matches “${text}”.`,
      found: (n, text) => `${n} ${n === 1 ? "person" : "people"} for “${text}”.`,
      searchUnavailable: "People search is not available in this build; the list shows the names that match.",
      stale: "The list is being updated; figures may lag behind.",
      failed: (code) => `The list could not be read (${code}).`,
      noWorkspace: "No workspace is open.",
      tiers: { direct: "Direct chats", group_interacted: "Talked in groups", group_co_member: "Shares groups", observed: "No conversation", owner: "You" },
      card: {
        source: "Source id",
        relation: "Relation",
        direct: "Direct messages",
        group: "Messages in groups",
        shared: "Shared groups",
        active: "Groups you are active in",
        last: "Last interaction",
        score: "Relationship score",
        pending: "Still being analysed",
        service: "Service account",
        hidden: "Hidden",
        never: "never",
        yes: "yes",
      },
    },
    ru: {
      title: "Люди",
      searchPlaceholder: "Поиск людей по имени или по сказанному",
      search: "Найти",
      clear: "Сбросить",
      name: "Имя",
      tier: "Связь",
      direct: "Лично",
      group: "В группах",
      previous: "Назад",
      next: "Дальше",
      pick: "Выберите человека, чтобы увидеть карточку.",
      range: (from, to, total) => `${from}–${to} из ${total}`,
      none: "Людей пока нет. Импортируйте экспорт, чтобы увидеть их здесь.",
      noMatch: (text) => `Никто не подходит под «${text}».`,
      found: (n, text) => `Найдено по «${text}»: ${n}.`,
      searchUnavailable: "Поиск людей в этой сборке недоступен; в списке — совпадения по имени.",
      stale: "Список обновляется; цифры могут отставать.",
      failed: (code) => `Не удалось прочитать список (${code}).`,
      noWorkspace: "Рабочее пространство не открыто.",
      tiers: { direct: "Личные чаты", group_interacted: "Общались в группах", group_co_member: "Общие группы", observed: "Без переписки", owner: "Вы" },
      card: {
        source: "Идентификатор в источнике",
        relation: "Связь",
        direct: "Личных сообщений",
        group: "Сообщений в группах",
        shared: "Общих групп",
        active: "Групп, где вы активны",
        last: "Последний контакт",
        score: "Сила связи",
        pending: "Ещё анализируется",
        service: "Служебный аккаунт",
        hidden: "Скрыт",
        never: "не было",
        yes: "да",
      },
    },
  };

  const state = { language: "en", page: 0, text: "", total: 0, rows: [], selected: null, note: null, searchAvailable: true };
  const t = () => TEXTS[state.language];

  // Errors arrive as a code text or as a record with a code.
  const codeOf = (error) => (typeof error === "string" ? error : (error && (error.code || error.kind)) || "internal_error");
  // A command the native side does not have: the shell's own text, the
  // catalogue's placeholder, or the dispatcher's.
  const unknownCommand = (code) => code === "not_implemented" || code === "unknown_command" || /^command \S+ not found$/.test(code);

  function setNote(note) {
    state.note = note;
    const el = $("people-note");
    if (!note) {
      el.textContent = "";
      el.className = "note";
      return;
    }
    const text = t()[note.key];
    el.textContent = typeof text === "function" ? text(...(note.args || [])) : text;
    el.className = note.error ? "note error" : "note";
  }

  function applyTexts() {
    document.querySelectorAll("#people [data-text]").forEach((el) => {
      el.textContent = t()[el.dataset.text];
    });
    document.querySelectorAll("#people [data-placeholder]").forEach((el) => {
      el.placeholder = t()[el.dataset.placeholder];
    });
    document.querySelectorAll("#people [data-language]").forEach((el) => {
      el.setAttribute("aria-pressed", String(el.dataset.language === state.language));
    });
    $("people").lang = state.language;
    setNote(state.note);
    renderRows();
    renderCard();
  }

  const tierText = (tier) => t().tiers[tier] || tier;
  const number = (n) => (typeof n === "number" ? n.toLocaleString(state.language) : "—");
  const when = (seconds) =>
    typeof seconds === "number"
      ? new Date(seconds * 1000).toLocaleDateString(state.language, { year: "numeric", month: "short", day: "numeric" })
      : t().card.never;

  function renderRows() {
    const body = $("people-rows");
    body.replaceChildren();
    for (const row of state.rows) {
      const tr = document.createElement("tr");
      tr.dataset.id = row.identityId;
      tr.tabIndex = 0;
      tr.setAttribute("aria-selected", String(state.selected !== null && state.selected.identityId === row.identityId));
      const cells = [row.label, tierText(row.tier), number(row.metrics && row.metrics.directMessageCount), number(row.metrics && row.metrics.groupMessageCount)];
      cells.forEach((value, i) => {
        const td = document.createElement("td");
        td.textContent = value;
        if (i >= 2) td.className = "num";
        tr.append(td);
      });
      const choose = () => {
        state.selected = row;
        renderRows();
        renderCard();
      };
      tr.addEventListener("click", choose);
      tr.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          choose();
        }
      });
      body.append(tr);
    }
    const from = state.total === 0 ? 0 : state.page * PAGE_SIZE + 1;
    const to = Math.min(state.total, (state.page + 1) * PAGE_SIZE);
    $("people-range").textContent = t().range(from, to, state.total);
    $("people-prev").disabled = state.page === 0;
    $("people-next").disabled = to >= state.total;
  }

  function renderCard() {
    const card = $("person-card");
    const row = state.selected;
    if (!row) {
      const p = document.createElement("p");
      p.className = "note";
      p.textContent = t().pick;
      card.replaceChildren(p);
      return;
    }
    const c = t().card;
    const m = row.metrics || {};
    const h = document.createElement("h3");
    h.textContent = row.label;
    const dl = document.createElement("dl");
    const add = (term, value) => {
      const dt = document.createElement("dt");
      dt.textContent = term;
      const dd = document.createElement("dd");
      dd.textContent = value;
      dl.append(dt, dd);
    };
    add(c.relation, tierText(row.tier));
    add(c.direct, number(m.directMessageCount));
    add(c.group, number(m.groupMessageCount));
    add(c.shared, number(m.sharedGroupCount));
    add(c.active, number(m.ownerActiveSharedGroupCount));
    add(c.last, when(m.lastInteractionAt));
    if (typeof m.relationshipScore === "number") add(c.score, m.relationshipScore.toFixed(2));
    add(c.source, row.externalId);
    if (row.derivedStale) add(c.pending, c.yes);
    if (row.isService) add(c.service, c.yes);
    if (row.ownerState && row.ownerState.hidden) add(c.hidden, c.yes);
    card.replaceChildren(h, dl);
  }

  function contactQuery(page) {
    const query = { page, pageSize: PAGE_SIZE };
    if (state.text) query.text = state.text;
    return query;
  }

  async function loadPage(page) {
    try {
      const answer = await native.invoke("list_contacts", { query: contactQuery(page) });
      state.page = page;
      state.rows = answer.items || [];
      state.total = answer.total || 0;
      if (state.selected && !state.rows.some((r) => r.identityId === state.selected.identityId)) state.selected = null;
      if (state.text && !state.searchAvailable) setNote({ key: "searchUnavailable" });
      else if (state.text && state.total === 0) setNote({ key: "noMatch", args: [state.text] });
      else if (state.text) setNote({ key: "found", args: [state.total, state.text] });
      else if (!state.text && state.total === 0) setNote({ key: "none" });
      else if (answer.stale) setNote({ key: "stale" });
      else if (!state.text) setNote(null);
    } catch (error) {
      const code = codeOf(error);
      state.rows = [];
      state.total = 0;
      setNote(code === "workspace_unavailable" ? { key: "noWorkspace", error: true } : { key: "failed", args: [code], error: true });
    }
    renderRows();
    renderCard();
  }

  // The people search answers ranked people with their contact rows; when
  // the native side has no such command, or it finds nobody, the list's own
  // name filter stands in.
  async function search(text) {
    state.text = text;
    state.selected = null;
    if (!text) {
      setNote(null);
      await loadPage(0);
      return;
    }
    if (state.searchAvailable) {
      try {
        const answer = await native.invoke("search_people", {
          query: { text, contacts: { page: 0, pageSize: 100 }, mode: "auto", rerank: false, peopleLimit: 50, hitsPerPerson: 3 },
        });
        const people = (answer.people || []).map((p) => p.contact);
        // The people search finds people by what was said with them; when
        // nobody matches that way, the list's name filter answers instead.
        if (people.length) {
          state.rows = people;
          state.total = people.length;
          state.page = 0;
          setNote({ key: "found", args: [state.total, text] });
          renderRows();
          renderCard();
          return;
        }
      } catch (error) {
        const code = codeOf(error);
        if (!unknownCommand(code)) {
          setNote({ key: "failed", args: [code], error: true });
          return;
        }
        state.searchAvailable = false;
      }
    }
    await loadPage(0);
  }

  async function chooseLanguage() {
    try {
      const answer = await native.invoke("native_language_get", {});
      const chosen = typeof answer === "string" ? answer : answer && (answer.language || answer.preference);
      if (chosen === "ru" || chosen === "en") return chosen;
    } catch (_) {
      // Not there yet: follow the web view's languages.
    }
    const preferred = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || "en"];
    for (const language of preferred) {
      const base = String(language).toLowerCase().split("-")[0];
      if (base === "ru" || base === "en") return base;
    }
    return "en";
  }

  if (!native || !$("people")) return;

  $("people-search").addEventListener("submit", (e) => {
    e.preventDefault();
    search($("people-query").value.trim());
  });
  $("people-clear").addEventListener("click", () => {
    $("people-query").value = "";
    search("");
  });
  $("people-prev").addEventListener("click", () => loadPage(Math.max(0, state.page - 1)));
  $("people-next").addEventListener("click", () => loadPage(state.page + 1));
  document.querySelectorAll("#people [data-language]").forEach((el) => {
    el.addEventListener("click", () => {
      state.language = el.dataset.language;
      applyTexts();
    });
  });

  // For the window's tests: the view's state without reading the screen.
  window.velkPeople = Object.freeze({
    state: () => JSON.parse(JSON.stringify({ ...state, rows: state.rows.map((r) => r.label), selected: state.selected && state.selected.label })),
    search: (text) => {
      $("people-query").value = text;
      return search(text);
    },
    select: (label) => {
      const row = state.rows.find((r) => r.label === label);
      if (row) $("people-rows").querySelector(`tr[data-id="${CSS.escape(row.identityId)}"]`).click();
      return Boolean(row);
    },
    language: (language) => {
      state.language = TEXTS[language] ? language : "en";
      applyTexts();
    },
  });

  (async () => {
    state.language = await chooseLanguage();
    applyTexts();
    await loadPage(0);
    document.body.dataset.peopleReady = "true";
  })();
})();
