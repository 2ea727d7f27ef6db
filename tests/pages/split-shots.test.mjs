// Screenshots of the split page and its main dialogs in both themes, kept as
// test artifacts for review.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { screenshot, settle } from "./harness.mjs";
import { answer, card, job, openSplit, setup, until } from "./split-fixture.mjs";
import { busyState } from "./split-scenes.mjs";

const env = setup();
before(env.start);
after(env.stop);

async function still(page) {
  await until(page, () => [...document.images].every((i) => i.complete));
  await settle(page);
}

describe("split page screenshots", () => {
  for (const theme of ["dark", "light"]) {
    test(`the page, the picker, the confirmation and the guide (${theme})`, async (t) => {
      const view = await openSplit(t, env, {
        snap: busyState(),
        data: { theme, version: "1.7.0", site: "", record: true },
        colorScheme: theme,
        addServer: "window.tolmAddServer = function () {};",
      });
      const { page } = view;
      await until(page, () => document.querySelectorAll(".card").length === 6);
      await still(page);
      await screenshot(page, `split-cards-${theme}.png`);

      await page.click("#adv-toggle");
      await page.locator("#adv-body").scrollIntoViewIfNeeded();
      await still(page);
      await screenshot(page, `split-advanced-${theme}.png`);
      await page.evaluate(() => window.scrollTo(0, 0));

      await page.locator(card("Default")).locator("button", { hasText: "更换" }).click();
      await page.locator(".dlg .tile", { hasText: "洛杉矶 VPS" }).click();
      await page.locator(".dlg .tile", { hasText: "住宅 2" }).click();
      await still(page);
      await screenshot(page, `split-picker-${theme}.png`);

      await page.locator("#dlg-foot button", { hasText: "使用这个出口" }).click();
      const plan = await job(view, "plan");
      await answer(view, plan.token, {
        error: "", plan: "0123456789abcdef", name: "洛杉矶 → 住宅 2", cc: "GB", place: "伦敦",
        ips: ["198.51.100.90"], confirm: true, first_use: true, new_ip: true, change: true, same: false,
      });
      await until(page, () => document.getElementById("dlg-title").textContent === "确认更换出口");
      await still(page);
      await screenshot(page, `split-confirm-${theme}.png`);
      await page.keyboard.press("Escape");

      await page.locator(card("Profile 1")).locator("button", { hasText: "装扩展" }).click();
      await until(page, () => document.getElementById("dlg-title").textContent === "给 购物 装扩展");
      await still(page);
      await screenshot(page, `split-guide-${theme}.png`);
      await page.keyboard.press("Escape");

      await page.locator(card("Profile 5")).locator("button", { hasText: "去改正" }).click();
      await still(page);
      await screenshot(page, `split-guide-remove-${theme}.png`);
      assert.equal(await page.$eval("#dlg-title", (h) => h.textContent), "移除 旧电脑 里装错的扩展");
    });
  }
});
