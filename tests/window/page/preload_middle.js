import { leaf } from "./preload_leaf.js";

export const depth = leaf + 1;
